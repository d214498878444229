/*
 * Checks the manifest parser on texts in memory, then both signature checks on a real signed
 * bundle in a temporary folder. The fixture creates a key, a bundle signed with it and a
 * requirement that fits both. The large table rebuilds the bundle for each case, applies one
 * change and compares the status of each check, which shows where the two differ. The remaining
 * tests cover ownership and the path of the bundle itself; giving files to another owner needs
 * root, so that test is skipped without it.
 */
#include "launcher/code_signature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "launcher/test/signed_bundle.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_launcher {
namespace {

constexpr char kIdentifier[] = "com.vantor.VantorUpdater";
constexpr char kTeam[] = "AB12CD34EF";

TEST(ManifestTest, Parsing) {
  // 64 digits are the 32 bytes of a SHA-256, each 0xaa here.
  const std::string digest(64, 'a');
  // The two valid opening lines, so that cases built on them vary only what follows. Two files may
  // share a digest, as the third case shows, but not a path.
  const std::string head = "identifier id\nteam-id T\n";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {head + "sha256 " + digest + " bin/run\n", true},
      {head + "sha256 " + digest + " a b c\n", true},
      {head + "sha256 " + digest + " run\nsha256 " + digest + " lib/x\n", true},
      {head, false},                                        // lists nothing
      {head + "sha256 " + digest + " run", false},          // no final line end
      {head + "sha256 " + digest + " run\r\n", false},
      {"team-id T\nidentifier id\nsha256 " + digest + " run\n", false},
      {"identifier \nteam-id T\nsha256 " + digest + " run\n", false},
      {head + "sha256 " + digest.substr(1) + " run\n", false},
      {head + "sha256 " + std::string(64, 'A') + " run\n", false},
      {head + "sha256 " + digest + " /abs\n", false},
      {head + "sha256 " + digest + " ../up\n", false},
      {head + "sha256 " + digest + " a/../b\n", false},
      {head + "sha256 " + digest + " a//b\n", false},
      {head + "sha256 " + digest + " ./a\n", false},
      {head + "sha256 " + digest + " dir/\n", false},
      {head + "sha256 " + digest + " _CodeSignature/CodeManifest\n", false},
      {head + "sha256 " + digest + " run\nsha256 " + digest + " run\n", false},
      {head + "md5 " + digest + " run\n", false},
      {head + "\nsha256 " + digest + " run\n", false},
      {std::string("identifier id\0x\nteam-id T\nsha256 ", 31) + digest +
           " run\n",
       false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].text);
    Manifest manifest;
    EXPECT_EQ(ParseManifest(cases[i].text, &manifest), cases[i].valid);
  }
  // The table compares only the result, so one valid text is parsed again to look at the fields.
  Manifest manifest;
  ASSERT_TRUE(ParseManifest(head + "sha256 " + digest + " bin/run\n", &manifest));
  EXPECT_EQ(manifest.identifier, "id");
  EXPECT_EQ(manifest.team_id, "T");
  ASSERT_EQ(manifest.files.count("bin/run"), 1u);
  // "aa" is 10 * 16 + 10 = 170, which is 0xaa.
  EXPECT_EQ(manifest.files["bin/run"][0], 0xaa);
}

TEST(ManifestTest, PublicKeySetting) {
  std::string key;
  // An empty setting is a success with an empty key; it is the later check that then refuses
  // everything.
  EXPECT_TRUE(DecodePublicKey("", &key));
  EXPECT_TRUE(key.empty());
  EXPECT_TRUE(DecodePublicKey(std::string(64, 'f'), &key));
  EXPECT_EQ(key, std::string(32, '\xff'));
  // One digit short, then the right length with a character that is no hex digit.
  EXPECT_FALSE(DecodePublicKey(std::string(63, 'f'), &key));
  EXPECT_FALSE(DecodePublicKey(std::string(64, 'g'), &key));
}

class CodeSignatureTest : public testing::Test {
 public:
  void SetUp() override {
    key_ = SigningKey::Generate();
    // A fatal failure in SetUp keeps the test body from running with an unusable key.
    ASSERT_EQ(key_.public_key.size(), kPublicKeySize);
    bundle_ = root_.Path("VantorUpdater");
    WriteSignedUpdater(bundle_, key_, kIdentifier, kTeam);
    // Files made by this process belong to its effective user, so requiring that user lets the
    // ownership checks pass without root. The values follow the order of CodeRequirement's fields.
    requirement_ = {kIdentifier, kTeam, key_.public_key, geteuid()};
  }
  std::string Executable() const { return bundle_ + "/VantorUpdater"; }

  // These are public because the table's lambdas reach them through a CodeSignatureTest pointer,
  // which protected access would not allow from a derived test class.
  tsq_testing::TemporaryFolder root_;
  SigningKey key_;
  std::string bundle_;
  CodeRequirement requirement_;
};

// The executable's check reads only the manifest, its signature and the one file, so changes
// elsewhere leave it valid while the bundle's check refuses them.
TEST_F(CodeSignatureTest, TheMakersUpdaterIsAcceptedAndEveryChangeRefused) {
  struct Case {
    const char* what;
    std::function<void(CodeSignatureTest*)> change;
    int executable;  // status of the executable's check
    int bundle;      // status of the bundle's check
  } cases[] = {
      {"as signed", [](CodeSignatureTest*) {}, kSignatureValid,
       kSignatureValid},
      {"executable changed",
       [](CodeSignatureTest* t) {
         tsq_testing::WriteFile(t->Executable(), "#!/bin/sh\nrm -rf /\n");
       },
       kSignatureDigestMismatch, kSignatureDigestMismatch},
      {"data file changed",
       [](CodeSignatureTest* t) {
         tsq_testing::WriteFile(t->bundle_ + "/lib/data", "other");
       },
       kSignatureValid, kSignatureDigestMismatch},
      {"listed file gone",
       [](CodeSignatureTest* t) { unlink((t->bundle_ + "/lib/data").c_str()); },
       kSignatureValid, kSignatureDigestMismatch},
      {"extra file",
       [](CodeSignatureTest* t) {
         tsq_testing::WriteFile(t->bundle_ + "/lib/plugin.so", "x");
         // Sets the mode whatever the umask is: a group-writable file would be refused for its
         // ownership before the manifest is searched for it.
         chmod((t->bundle_ + "/lib/plugin.so").c_str(), 0644);
       },
       kSignatureValid, kSignatureUnlistedFile},
      {"extra file beside the signature",
       [](CodeSignatureTest* t) {
         tsq_testing::WriteFile(t->bundle_ + "/_CodeSignature/extra", "x");
         chmod((t->bundle_ + "/_CodeSignature/extra").c_str(), 0644);
       },
       kSignatureValid, kSignatureUnlistedFile},
      {"link",
       [](CodeSignatureTest* t) {
         symlink("/etc/passwd", (t->bundle_ + "/lib/link").c_str());
       },
       kSignatureValid, kSignatureLink},
      {"executable replaced by a link",
       [](CodeSignatureTest* t) {
         const std::string real = t->root_.Path("real");
         // The real file keeps its content and only moves out of the bundle, so the link alone
         // causes the refusal. One check fails to open it, the other sees a link while walking.
         rename(t->Executable().c_str(), real.c_str());
         symlink(real.c_str(), t->Executable().c_str());
       },
       kSignatureCannotOpen, kSignatureLink},
      {"pipe",
       [](CodeSignatureTest* t) { mkfifo((t->bundle_ + "/fifo").c_str(), 0644); },
       kSignatureValid, kSignatureNotRegularFile},
      {"group-writable file",
       [](CodeSignatureTest* t) {
         // The content still matches its digest; ownership and mode are tested before hashing.
         chmod((t->bundle_ + "/lib/data").c_str(), 0664);
       },
       kSignatureValid, kSignatureLooseOwnership},
      {"others-writable folder",
       [](CodeSignatureTest* t) { chmod((t->bundle_ + "/lib").c_str(), 0757); },
       kSignatureValid, kSignatureLooseOwnership},
      {"other identifier",
       [](CodeSignatureTest* t) {
         // Signed again with the expected key, so the signature holds and the identifier is the
         // first thing to differ.
         WriteSignedUpdater(t->bundle_, t->key_, "com.example.Other", kTeam);
       },
       kSignatureWrongIdentifier, kSignatureWrongIdentifier},
      {"other team",
       [](CodeSignatureTest* t) {
         WriteSignedUpdater(t->bundle_, t->key_, kIdentifier, "ZZZZZZZZZZ");
       },
       kSignatureWrongTeam, kSignatureWrongTeam},
      {"signed by another key",
       [](CodeSignatureTest* t) {
         // The bundle is consistent in itself, but the requirement still holds the fixture's key.
         WriteSignedUpdater(t->bundle_, SigningKey::Generate(), kIdentifier,
                            kTeam);
       },
       kSignatureInvalid, kSignatureInvalid},
      {"manifest changed after signing",
       [](CodeSignatureTest* t) {
         const std::string path = t->bundle_ + "/_CodeSignature/CodeManifest";
         std::string text = tsq_testing::ReadFile(path);
         // Skips the 7 characters of "sha256 " to reach the first digit of the first digest. The
         // text stays well formed, so it is the signature that refuses it, not the parser.
         text.replace(text.find("sha256 ") + 7, 1, "0");
         tsq_testing::WriteFile(path, text);
       },
       kSignatureInvalid, kSignatureInvalid},
      {"no signature",
       [](CodeSignatureTest* t) {
         unlink((t->bundle_ + "/_CodeSignature/CodeManifest.sig").c_str());
       },
       kSignatureMissing, kSignatureMissing},
      {"no manifest folder",
       [](CodeSignatureTest* t) {
         std::filesystem::remove_all(t->bundle_ + "/_CodeSignature");
       },
       kSignatureMissing, kSignatureMissing},
      {"signed manifest that is malformed",
       [](CodeSignatureTest* t) {
         // The signature is good and the text stops after one line, so the check gets as far as
         // the parser.
         WriteSignature(t->bundle_, "identifier x\n", t->key_);
       },
       kSignatureMalformedManifest, kSignatureMalformedManifest},
      {"no key configured",
       [](CodeSignatureTest* t) { t->requirement_.public_key.clear(); },
       kSignatureNoKey, kSignatureNoKey},
      {"executable missing",
       [](CodeSignatureTest* t) { unlink(t->Executable().c_str()); },
       kSignatureCannotOpen, kSignatureDigestMismatch},
  };
  // In the last case the walk meets nothing wrong, yet one listed file was not seen, hence the
  // digest status for the bundle.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    // Removed completely first, because links, pipes and extra files of the previous case could
    // otherwise remain.
    std::filesystem::remove_all(bundle_);
    WriteSignedUpdater(bundle_, key_, kIdentifier, kTeam);
    // The key is the only field of the requirement that a case changes, so it alone is restored.
    requirement_.public_key = key_.public_key;
    cases[i].change(this);
    EXPECT_EQ(VerifyExecutableSignature(bundle_, Executable(), requirement_),
              cases[i].executable);
    EXPECT_EQ(VerifyBundleSignature(bundle_, requirement_), cases[i].bundle);
  }
}

TEST_F(CodeSignatureTest, FilesOfAnotherOwnerAreRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file away";
  // Any id other than 0 would do: this part runs as root, so the required owner is 0.
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chown((bundle_ + "/lib/data").c_str(), kNobody, 0), 0);
  EXPECT_EQ(VerifyBundleSignature(bundle_, requirement_),
            kSignatureLooseOwnership);
  // Given back before the next step, so that the second refusal can come only from the folder
  // itself, which is tested before the walk.
  ASSERT_EQ(chown((bundle_ + "/lib/data").c_str(), 0, 0), 0);
  ASSERT_EQ(chown(bundle_.c_str(), kNobody, 0), 0);
  EXPECT_EQ(VerifyBundleSignature(bundle_, requirement_),
            kSignatureLooseOwnership);
}

TEST_F(CodeSignatureTest, ABundleThatIsALinkCannotBeOpened) {
  const std::string link = root_.Path("link");
  ASSERT_EQ(symlink(bundle_.c_str(), link.c_str()), 0);
  EXPECT_EQ(VerifyBundleSignature(link, requirement_), kSignatureCannotOpen);
  // The executable's path starts with the link's own path, so it passes the prefix test and the
  // refusal comes from opening the bundle.
  EXPECT_EQ(VerifyExecutableSignature(link, link + "/VantorUpdater",
                                      requirement_),
            kSignatureCannotOpen);
  // A path that does not exist gives the same status as a link.
  EXPECT_EQ(VerifyBundleSignature(root_.Path("none"), requirement_),
            kSignatureCannotOpen);
}

}  // namespace
}  // namespace tsq_launcher
