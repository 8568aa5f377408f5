#include "lindrel/config.h"

#include <gtest/gtest.h>

#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "lindrel/logger.h"
#include "lindrel/xml.h"
#include "testing/support.h"

namespace Lindrel::Service {
namespace {

constexpr std::string_view kProviderConfig = "/etc/drumel/xera/xeramgmt-config.xml";

Ref<XmlFileConfig> LoadedFile(std::string_view content) {
  Testing::WriteFile(kProviderConfig, content);
  Ref<XmlFileConfig> config = CreateXmlFileConfig(std::string(kProviderConfig), -1, 0);
  config->Load();
  return config;
}

TEST(ConfigTest, FileSectionsBecomeViews) {
  const Ref<XmlFileConfig> config = LoadedFile(R"(<?xml version="1.0"?>
    <config>
      <PyXeraMOProvider>
        <opTracer><timedOutSec> 900 </timedOutSec><panicOnTimedOut>False</panicOnTimedOut></opTracer>
      </PyXeraMOProvider>
      <ssl><certificate>/etc/drumel/ssl/rui.crt</certificate></ssl>
      <XeraMobServer/>
    </config>)");

  const Ref<ConfigView> provider = config->GetView("PyXeraMOProvider");
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->GetInt64("opTracer/timedOutSec", 600), 900);
  EXPECT_FALSE(provider->GetBool("opTracer/panicOnTimedOut", true));
  EXPECT_EQ(provider->GetInt32("xeraSystem/xeraAccessUpdateTime", 60), 60);
  EXPECT_EQ(config->GetView("ssl")->GetString("certificate"), "/etc/drumel/ssl/rui.crt");
  EXPECT_EQ(config->GetView("ssl")->Find("privateKey"), std::nullopt);
  EXPECT_TRUE(config->GetView("PyXeraMOProvider/opTracer"));
  // An empty element still names a section, so its defaults apply.
  EXPECT_TRUE(config->GetView("XeraMobServer"));
  EXPECT_FALSE(config->GetView("PythonLivenessChecker"));
  EXPECT_FALSE(config->GetView("PyXeraMOProvider/op"));
}

TEST(ConfigTest, DefaultsAnswerWhatTheConfigurationLacks) {
  const Ref<Config> defaults = CreateScratchConfig();
  defaults->GetRootView()->SetString("ssl/certificate", "default.crt");
  defaults->GetRootView()->SetString("ssl/privateKey", "default.key");
  defaults->GetRootView()->SetString("XeraMobServer/port", "8090");
  const Ref<Config> customised = CreateScratchConfig();
  customised->GetRootView()->SetString("ssl/certificate", "custom.crt");
  SetConfigDefaults(customised, defaults->GetRootView());

  const Ref<ConfigView> ssl = customised->GetView("ssl");
  EXPECT_EQ(ssl->GetString("certificate"), "custom.crt");
  EXPECT_EQ(ssl->GetString("privateKey"), "default.key");
  // A section that only the defaults have.
  ASSERT_TRUE(customised->GetView("XeraMobServer"));
  EXPECT_EQ(customised->GetView("XeraMobServer")->GetInt32("port", -1), 8090);
  // Writing through a view never changes the defaults.
  customised->GetView("XeraMobServer")->SetInt64("port", 9000);
  EXPECT_EQ(customised->GetView("XeraMobServer")->GetInt32("port", -1), 9000);
  EXPECT_EQ(defaults->GetView("XeraMobServer")->GetInt32("port", -1), 8090);

  EXPECT_THROW(SetConfigDefaults(defaults, customised->GetView("ssl")), InvalidArgumentException);
  EXPECT_THROW(SetConfigDefaults(customised, customised->GetRootView()), InvalidArgumentException);
}

TEST(ConfigTest, ValueOfTheWrongTypeIsLoggedAndGivesTheDefault) {
  Testing::LogCapture log;
  const Ref<ConfigView> root = CreateScratchConfig()->GetRootView();
  root->SetString("period", "2m");
  root->SetString("port", "4294967296");
  root->SetString("enable", "yes");

  EXPECT_EQ(root->GetInt64("period", 120), 120);
  EXPECT_EQ(root->GetInt32("port", -1), -1);
  EXPECT_TRUE(root->GetBool("enable", true));
  EXPECT_EQ(log.Count("warning"), 3U);
  EXPECT_TRUE(log.Contains("Configuration key period holds '2m', which is not a number")) << log.Lines()[0];
  EXPECT_THROW(root->SetString("log//level", "info"), InvalidArgumentException);
  EXPECT_THROW(root->GetView("/ssl"), InvalidArgumentException);
}

TEST(ConfigTest, RefusedDocumentLeavesTheValuesAlone) {
  const Ref<XmlFileConfig> config = LoadedFile("<config><log><level>info</level></log></config>");
  const struct {
    const char* document;
    const char* complaint;
  } kCases[] = {
      {"<config><a>1</a><a>2</a></config>", "The key a is given twice"},
      {"<config><log>text<level>info</level></log></config>", "The section log holds text beside"},
      {"<config><log level='info'/></config>", "The element log has attributes"},
      {"<!DOCTYPE config><config/>", "DOCTYPE"},
      {"<config><log></config>", "Malformed XML"},
  };
  for (const auto& refused : kCases) {
    Testing::WriteFile(kProviderConfig, refused.document);
    try {
      config->Load();
      ADD_FAILURE() << refused.document;
    } catch (const Xml::ParseException& failure) {
      EXPECT_NE(failure.GetMessage().find(refused.complaint), std::string::npos) << failure.GetMessage();
      EXPECT_NE(failure.GetMessage().find(kProviderConfig), std::string::npos) << failure.GetMessage();
    }
    EXPECT_EQ(config->GetRootView()->GetString("log/level"), "info");
  }
  EXPECT_THROW(CreateXmlFileConfig("/etc/drumel/xera/none.xml", -1, 0)->Load(), IOException);
  EXPECT_THROW(CreateXmlFileConfig("/etc/drumel/xera/none.xml", 0644, 0), InvalidArgumentException);
}

TEST(ConfigTest, ApplicationReadsTheFileInFrontOfTheProgramsSettings) {
  Testing::WriteFile(kProviderConfig, R"(<config>
      <log><level>trivia</level></log>
      <PythonLivenessChecker><period>30</period></PythonLivenessChecker>
    </config>)");
  const Ref<Config> scratch = CreateScratchConfig();
  scratch->GetRootView()->SetString("log/level", "info");
  scratch->GetRootView()->SetString("log/syslog/logHeaderFile", "/var/run/drumel/xerasystemLogHeader.txt");
  scratch->GetRootView()->SetBool("lindrel/threadPool/catchWorkItemExceptions", true);
  SetAppInfo({"PyXeraMOProvider", "1.2", 42, 0});

  ASSERT_FALSE(IsAppInitialized());
  InitApp(scratch, kProviderConfig);
  ASSERT_TRUE(IsAppInitialized());
  EXPECT_THROW(InitApp(scratch), InvalidStateException);

  const Ref<Config> config = GetApp()->GetConfig();
  EXPECT_EQ(config->GetView("PythonLivenessChecker")->GetInt64("period", 120), 30);
  EXPECT_TRUE(config->GetRootView()->GetBool("lindrel/threadPool/catchWorkItemExceptions", false));
  EXPECT_EQ(GetLogLevel(), LogLevel::kTrivia);
  const std::string header = Testing::ReadFile("/var/run/drumel/xerasystemLogHeader.txt");
  EXPECT_NE(header.find(" Section for PyXeraMOProvider, pid=" + std::to_string(getpid()) +
                        ", version=1.2, build=42, option=Release\n"),
            std::string::npos)
      << header;

  ShutdownApp();
  EXPECT_FALSE(IsAppInitialized());
  EXPECT_THROW(GetApp(), InvalidStateException);
}

TEST(ConfigTest, ApplicationWithoutItsFileKeepsTheProgramsSettings) {
  Testing::LogCapture log;
  const Ref<Config> scratch = CreateScratchConfig();
  scratch->GetRootView()->SetString("log/level", "loud");
  InitApp(scratch, "/etc/drumel/xera/missing.xml");

  EXPECT_EQ(GetApp()->GetConfig(), scratch.Get());
  EXPECT_TRUE(log.Contains("Configuration file /etc/drumel/xera/missing.xml not read")) << log.Lines()[0];
  EXPECT_TRUE(log.Contains("Unknown log level 'loud'"));
  ShutdownApp();
}

}  // namespace
}  // namespace Lindrel::Service
