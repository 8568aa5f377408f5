// Mapping VM identifiers to home directories and home objects.

#include "xeraplend/vm_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/root.h"
#include "directory_fixture.h"
#include "kiv/base_types.h"

namespace TessrUtilTesting {
namespace {

// Runs the two public mapping functions against a volumes folder that the fixture fills with
// links, comparing the result with the expected text. Outcome folds success and both fault types
// into one string, so a table row needs just an identifier and that string. The fixture's
// constructor must plant the links first, because a lookup by datastore name reads them from disk,
// while a lookup by URL is a plain text comparison with kContainers. Log lines are checked after
// the cases have run, since they show which step refused an identifier.
const std::string kHome = "5230aa11-22bb-33cc-44dd-5566778899ee";
// The digits are those of kHome, but the mapping never compares the two: cases under kAlsoMine
// yield kHome as well.
const std::string kMine = "xera:5230aa1122bb33cc-44dd5566778899ee";
const std::string kAlsoMine = "xera:52ff000000000000-0000000000000001";
const std::vector<std::string> kContainers = {kMine, kAlsoMine};

// How a mapping ended: the home object's UUID text, or the fault and what it names.
std::string Outcome(const std::string& vmId) {
  // An exception of another type is not caught here and fails the calling test.
  try {
    XeraUuid uuid;
    XeraTessrUtil::VmIdToHomeObjectUuid(vmId, uuid, kContainers);
    return uuid.ToString();
  } catch (const Quelo::Fault::InvalidArgument::Exception& failure) {
    return "InvalidArgument " + failure.GetFault()->invalidProperty.value_or("(none)");
  } catch (const Kiv::Fault::InvalidDatastore::Exception& failure) {
    const Kiv::Fault::InvalidDatastore& fault = *failure.GetFault();
    // No expected text in these tests ends in " with datastore", so a fault that also carried a
    // datastore reference would fail the comparison.
    return "InvalidDatastore " + fault.name.value_or("(none)") + (fault.datastore ? " with datastore" : "");
  }
}

class VmIdTest : public DirectoryTest {
 protected:
  // The link targets need not exist, because the mapping looks at the link itself and compares its
  // target text with the container ids. "plain" is a real directory, so it fails the link test,
  // and "theirs" is a link whose target is not in kContainers.
  VmIdTest() {
    const std::filesystem::path volumes = Platform::ResolvePath("/kdfs/volumes");
    // Creating "plain" also creates the volumes folder above it, which the links below need.
    std::filesystem::create_directories(volumes / "plain");
    std::filesystem::create_symlink(kMine, volumes / "ds1");
    std::filesystem::create_symlink(kAlsoMine, volumes / "second store");
    std::filesystem::create_symlink("xera:52dd000000000000-0000000000000000", volumes / "theirs");
  }
};

TEST_F(VmIdTest, MapsEachFormToTheHomeObjectOrItsFault) {
  struct Case {
    std::string vmId;
    std::string outcome;
  };
  // Ends with the opening quote; each malformed case adds its own identifier and the closing
  // quote.
  const std::string malformed = "InvalidArgument Malformed VMID: '";
  // The home directory is the text up to the first slash after the datastore, so "/deeper/" does
  // not change the result. In "[ds1] /vm.tlx" the pattern matches with an empty home directory,
  // which is refused as malformed just like a failed match. "[]/kdfs/volumes/ds1/" is refused
  // although ds1 links to a container, since a URL is compared as text and no link is followed.
  const Case cases[] = {
      // By datastore name: a link to a container.
      {"[ds1] " + kHome + "/vm.tlx", kHome},
      {"[ds1]" + kHome + "/deeper/vm.tlx", kHome},
      {"[second store] \t" + kHome + "/vm.tlx", kHome},
      {"[ds1] 5230AA11-22BB-33CC-44DD-5566778899EE/vm.tlx", kHome},
      {"[plain] " + kHome + "/vm.tlx", "InvalidDatastore plain"},
      {"[theirs] " + kHome + "/vm.tlx", "InvalidDatastore theirs"},
      {"[nowhere] " + kHome + "/vm.tlx", "InvalidDatastore nowhere"},
      // By URL: a container's path.
      {"[]/kdfs/volumes/" + kMine + "/" + kHome + "/vm.tlx", kHome},
      {"[] /kdfs/volumes/" + kAlsoMine + "/" + kHome + "/a/vm.tlx", kHome},
      {"[]/kdfs/volumes/xera:notmine/" + kHome + "/vm.tlx", "InvalidDatastore /kdfs/volumes/xera:notmine"},
      {"[]/kdfs/volumes/ds1/" + kHome + "/vm.tlx", "InvalidDatastore /kdfs/volumes/ds1"},
      // Neither form.
      {"[ds1] " + kHome + "/vm.vmx", malformed + "[ds1] " + kHome + "/vm.vmx'"},
      {"[ds1] vm.tlx", malformed + "[ds1] vm.tlx'"},
      {"[ds1] /vm.tlx", malformed + "[ds1] /vm.tlx'"},
      {"[]/kdfs/volumes/" + kMine + "//vm.tlx", malformed + "[]/kdfs/volumes/" + kMine + "//vm.tlx'"},
      {"ds1 " + kHome + "/vm.tlx", malformed + "ds1 " + kHome + "/vm.tlx'"},
      {"", malformed + "'"},
      // The home directory names no object.
      {"[ds1] myvm/vm.tlx", "InvalidArgument Invalid VMID: [ds1] myvm/vm.tlx"},
      {"[ds1] 5230aa11-22bb/vm.tlx", "InvalidArgument Invalid VMID: [ds1] 5230aa11-22bb/vm.tlx"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Outcome(test.vmId), test.outcome) << test.vmId;
  }
  EXPECT_TRUE(log_.Contains("xeraDatastore real path: " + kMine));
  EXPECT_TRUE(log_.Contains("Complete: Mapped VMID '[ds1] " + kHome + "/vm.tlx' --> '" + kHome + "'"));
  EXPECT_TRUE(log_.Contains("Error looking up datastore by name: plain"));
  EXPECT_TRUE(log_.Contains("Error looking up datastore by URL: /kdfs/volumes/xera:notmine"));
  EXPECT_TRUE(log_.Contains("Error parsing vmID path: [ds1] vm.tlx"));
  EXPECT_TRUE(log_.Contains("Error parsing home directory 'myvm' (0 results)"));
  // Eight hex digits and four more make 4 + 2 = 6 bytes, short of a full UUID; "myvm" stops at its
  // first letter and gives 0.
  EXPECT_TRUE(log_.Contains("Error parsing home directory '5230aa11-22bb' (6 results)"));
}

TEST_F(VmIdTest, ADatastoreNameIsOneEntryOfTheVolumesFolder) {
  // Each of these would reach the link "ds1" if the name were put into the path as it stands.
  const std::string names[] = {"../volumes/ds1", "./ds1", "ds1/", std::string("ds1\0tail", 8)};
  // The name pattern excludes just the closing bracket, so slashes and the zero byte get through
  // to the plain-name check. The explicit length 8 is 3 + 1 + 4 characters; without it the string
  // would end at "ds1".
  for (const std::string& name : names) {
    EXPECT_EQ(Outcome("[" + name + "] " + kHome + "/vm.tlx"), "InvalidDatastore " + name) << name;
  }
  // The loop variable is a std::string so that the concatenation below works; the list itself
  // holds character pointers.
  for (const std::string name : {".", ".."}) {
    EXPECT_EQ(Outcome("[" + name + "] " + kHome + "/vm.tlx"), "InvalidDatastore " + name) << name;
  }
  // The mapping logs this line as soon as a link has been read, before comparing its target. Its
  // absence shows that the names were refused before a link was read.
  EXPECT_FALSE(log_.Contains("xeraDatastore real path"));
}

TEST_F(VmIdTest, TheWholeIdentifierMustBeOne) {
  const std::string valid = "[ds1] " + kHome + "/vm.tlx";
  // By default ^ and $ in a Boost Perl expression also match at line breaks, so a search would
  // find the valid line in each of these texts.
  for (const std::string& vmId : {"junk\n" + valid, valid + "\n", valid + "\nmore"}) {
    EXPECT_EQ(Outcome(vmId), "InvalidArgument Malformed VMID: '" + vmId + "'");
  }
  // Past the home directory the path may hold anything.
  EXPECT_EQ(Outcome("[ds1] " + kHome + "/a\nb/vm.tlx"), kHome);
}

// ParseVmIdPath checks the datastore but not that the home directory is a UUID; that check belongs
// to VmIdToHomeObjectUuid.
TEST_F(VmIdTest, TheHomeDirectoryIsGivenAsItStands) {
  std::string home = "unchanged";
  XeraTessrUtil::ParseVmIdPath("[ds1] not-a-uuid/vm.tlx", home, kContainers);
  EXPECT_EQ(home, "not-a-uuid");
  XeraTessrUtil::ParseVmIdPath("[]/kdfs/volumes/" + kMine + "/" + kHome + "tail/vm.tlx", home, kContainers);
  EXPECT_EQ(home, kHome + "tail");
  // The link ds1 is still read, but with an empty container list no target can match.
  EXPECT_THROW(XeraTessrUtil::ParseVmIdPath("[ds1] x/vm.tlx", home, {}),
               Kiv::Fault::InvalidDatastore::Exception);
  // The output is assigned after the last check, so a refused identifier leaves the caller's
  // earlier value in place.
  EXPECT_EQ(home, kHome + "tail");
}

}  // namespace
}  // namespace TessrUtilTesting
