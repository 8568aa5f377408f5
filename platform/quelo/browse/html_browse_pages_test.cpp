/*
 * Checks the HTML pages by searching the produced text for fragments that must or must not occur.
 * The fixture supplies a page with a fixed service path and token, and a target whose id is itself
 * hostile, so titles and back links are put to the test along with the values passed in.
 */
#include "quelo/html_browse_pages.h"

#include <gtest/gtest.h>

#include "kiv/base_types.h"
#include "quelo/soap_stub_adapter.h"

namespace Quelo {
namespace {

// Contains all five characters that EscapeHtml replaces.
constexpr const char* kHostile = "<script>alert('x')</script>&\"";

class HtmlPagesTest : public ::testing::Test {
 protected:
  // An empty user gives the page of someone not logged in.
  BrowsePage Page(std::string user) const {
    BrowsePage page;
    page.serviceName = "/xera/mob";
    page.user = std::move(user);
    page.formToken = "t0k3n";
    return page;
  }

  const Lindrel::Ref<BrowsePages> pages_ = CreateHtmlBrowsePages();
  ManagedType* type_ = GetMoType<Kiv::SessionManager>();
  const Lindrel::Ref<MoRef> target_ = MakeMoRef(type_, kHostile);
};

TEST_F(HtmlPagesTest, EscapesEveryTextItShows) {
  // Two properties are needed, because a property with a fault shows no value or links.
  std::vector<BrowseProperty> properties = {
      {kHostile, "string", kHostile, {{kHostile, "/object?id=x\"y"}}, ""},
      {"broken", "string", "", {}, kHostile}};
  std::vector<BrowseMethod> methods = {{kHostile, {kHostile, "/method?id=a&name=b"}}};
  BrowsePage page = Page(kHostile);
  page.error = kHostile;
  const std::string html = pages_->Object(page, *target_, properties, methods);
  // One raw occurrence anywhere fails this, be it in the title, user, error, names or values.
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), std::string::npos);
  // The quote is escaped for the attribute but not percent-encoded: a link's path is expected to
  // arrive already encoded.
  EXPECT_NE(html.find("href=\"/xera/mob/object?id=x&quot;y\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/xera/mob/method?id=a&amp;name=b\""), std::string::npos);
  EXPECT_NE(html.find("class=\"fault\""), std::string::npos);
}

TEST_F(HtmlPagesTest, FormsThatChangeSomethingPostTheToken) {
  // The method only supplies its name for the title; the fields come from the parameter list
  // below.
  const ManagedMethod& login = *type_->GetMethods().front();
  const std::string form = pages_->MethodForm(
      Page("root"), *target_, login,
      {{"userName", "string", false, false}, {"password", "string", false, true}}, "/invoke?id=x&name=login");
  EXPECT_NE(form.find("<form method=\"post\" action=\"/xera/mob/invoke?id=x&amp;name=login\">"
                      "<input type=\"hidden\" name=\"token\" value=\"t0k3n\">"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<form method=\"post\" action=\"/xera/mob/logout\">"), std::string::npos);
  // A secret is typed blind and never echoed into the page.
  EXPECT_NE(form.find("<input type=\"password\" autocomplete=\"off\" id=\"p-password\" name=\"password\">"),
            std::string::npos);
  // No field is prefilled, not even with an empty value; the token fields have a value that is not
  // empty.
  EXPECT_EQ(form.find("value=\"\""), std::string::npos);
}

TEST_F(HtmlPagesTest, LoginPageHasNoLogoutAndResultsShowFaultsOrValues) {
  const std::string loginPage = pages_->Login(Page(""));
  EXPECT_NE(loginPage.find("action=\"/xera/mob/login\""), std::string::npos);
  EXPECT_EQ(loginPage.find("/logout"), std::string::npos);
  const ManagedMethod& method = *type_->GetMethods().front();
  const std::string failed = pages_->Result(Page("root"), *target_, method, "", {}, "InvalidLogin");
  EXPECT_NE(failed.find("<p class=\"fault\">InvalidLogin</p>"), std::string::npos) << failed;
  // The page shows a masked result exactly as it was handed in.
  const std::string done = pages_->Result(Page("root"), *target_, method, "(secret)", {}, "");
  EXPECT_NE(done.find("<pre>(secret)</pre>"), std::string::npos);
  // The back link carries the id percent-encoded, '<' as %3C and '>' as %3E.
  EXPECT_NE(done.find("/xera/mob/object?id=%3Cscript%3E"), std::string::npos);
}

}  // namespace
}  // namespace Quelo
