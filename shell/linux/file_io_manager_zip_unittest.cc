// Zip archives written and extracted by the file manager on a real file
// system, checked against two independent readers: Debian's unzip and
// Python's zipfile module.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/test/log_capture.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/run_program.h"
#include "testing/soak.h"

namespace tsq_shell::file_io {
namespace {

using test::FileIOTestFolder;
using test::ReadText;
using test::TestFileIOManager;
using test::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tsq_testing::RunProgram;

// Python's reading of an archive: "ok" when every entry's checksum holds
// (skipped with `list_only`), then one line per entry with its name, size
// and, for small entries, its bytes in hex.
std::string PythonReading(const std::string& archive, bool list_only = false) {
  // With `-c`, sys.argv[0] is "-c", so the archive is argv[1] and the mode argv[2]. infolist()
  // keeps the order of the central directory, so callers compare entry order as well as content.
  // List mode skips only testzip(): entries under 1000 bytes are still inflated by read(), which
  // checks their checksums too.
  static const char kScript[] =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if sys.argv[2] != 'list':\n"
      "    print('bad ' + z.testzip() if z.testzip() else 'ok')\n"
      "for i in z.infolist():\n"
      "    data = z.read(i).hex() if i.file_size < 1000 else '-'\n"
      "    print(i.filename, i.file_size, data, sep='|')\n";
  std::string output;
  int code = RunProgram(
      {"python3", "-c", kScript, archive, list_only ? "list" : "test"},
      {.output = &output});
  // An ASSERT cannot be used in a function that returns a value. After a failed run the output
  // still goes back to the caller, whose own comparison then fails as well.
  EXPECT_EQ(code, 0) << output;
  return output;
}

// Lowercase, two digits per byte, to match what Python's bytes.hex() prints: "abc" becomes
// "616263".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable must be unsigned. With a signed char the byte 0xE3 would be negative and
  // index before the digit table, where here it gives indexes 14 and 3.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

void ExpectUnzipTestPasses(const std::string& archive) {
  std::string output;
  EXPECT_EQ(RunProgram({"unzip", "-t", archive}, {.output = &output}), 0)
      << output;
  EXPECT_THAT(output, HasSubstr("No errors detected"));
}

// Fills only the fields that a text entry uses; source_path keeps its default. The name goes in
// unnormalized, so tests can pass backslashes or a leading slash.
ZipEntry TextEntry(const std::string& name, const std::string& content) {
  ZipEntry entry;
  entry.kind = ZipEntry::kText;
  entry.content = content;
  entry.destination_name = name;
  return entry;
}

// The source is not opened or checked here, so a missing file or a folder can be passed on to see
// how the manager's validation takes it.
ZipEntry FileEntry(const std::string& name, const std::string& source) {
  ZipEntry entry;
  entry.kind = ZipEntry::kFile;
  entry.source_path = source;
  entry.destination_name = name;
  return entry;
}

// One entry of a hand-made archive: its name exactly as stored, and either
// its data or, with `raw_deflated` set, already deflated data that is stored
// with the given declared size and checksum.
struct RawEntry {
  // Handed to minizip as a C string, so a NUL byte would end the name early.
  std::string name;
  std::string data;
  bool raw_deflated = false;
  // This and the checksum count only when `raw_deflated` is set. Otherwise minizip works both out
  // from the data it compresses.
  uint64_t declared_size = 0;
  uint32_t declared_crc = 0;
};

// Writes an archive with minizip directly, so names and sizes can be
// anything a hostile archive may hold.
bool WriteRawArchive(const std::string& path,
                     const std::vector<RawEntry>& entries) {
  // APPEND_STATUS_CREATE starts a new archive, replacing a file that is already at the path.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr)
    return false;
  // Once a step fails, `ok` stays false and the short-circuits skip the remaining minizip calls,
  // but control still reaches zipClose, which releases the handle.
  bool ok = true;
  for (const RawEntry& entry : entries) {
    zip_fileinfo info = {};
    // minizip takes the full year here, unlike struct tm, which counts from 1900. The month is
    // zero-based in both, so 5 is June.
    info.tmz_date.tm_year = 2020;
    info.tmz_date.tm_mon = 5;
    info.tmz_date.tm_mday = 15;
    info.tmz_date.tm_hour = 12;
    // The last argument selects raw mode: with 1, minizip stores the bytes as they come instead of
    // deflating them.
    ok = ok && zipOpenNewFileInZip2(zip, entry.name.c_str(), &info, nullptr, 0,
                                    nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION,
                                    entry.raw_deflated ? 1 : 0) == ZIP_OK;
    if (!entry.data.empty()) {
      ok = ok && zipWriteInFileInZip(
                     zip, entry.data.data(),
                     static_cast<unsigned>(entry.data.size())) == ZIP_OK;
    }
    // In raw mode minizip never sees the uncompressed bytes, so the size and checksum have to be
    // supplied on closing. They are written as given, which lets a test declare values that do not
    // match the data.
    if (entry.raw_deflated) {
      ok = ok && zipCloseFileInZipRaw(zip, entry.declared_size,
                                      entry.declared_crc) == ZIP_OK;
    } else {
      ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
  }
  // zipClose stands first in the condition so that it runs even when an earlier step has failed.
  // It also writes the central directory, so its result counts towards success.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Raw deflate data (no header) of the bytes.
std::string Deflate(const std::string& bytes) {
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream stream = {};
  // Negative window bits ask for raw deflate, without the zlib header and trailer. That is the
  // form in which zip entries hold their data.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
               Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can take, so the single deflate call with
  // Z_FINISH below can complete without a loop that grows the buffer.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the worst-case bound to the bytes really produced. Left in place, the
  // padding would become part of the entry's stored data.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// CRC-32 as zip entries record it, started from 0. zlib returns an unsigned long, but the value
// fits in 32 bits, so the cast loses nothing.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
}

// Every name below the folder, relative to it, sorted ("/" after folders).
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator does not descend into symbolic links by default. A linked folder is listed by its
  // own name, and what lies behind it is left out.
  for (const auto& item :
       std::filesystem::recursive_directory_iterator(folder)) {
    // Drops the folder and one separator, so `folder` must be passed without a trailing slash.
    std::string name = item.path().string().substr(folder.size() + 1);
    // is_directory() follows links, so without the second test a link to a folder would be shown
    // as a real folder.
    if (item.is_directory() && !item.is_symlink())
      name += "/";
    names.push_back(name);
  }
  // Directory iteration has no defined order. Sorting by bytes lets callers use ElementsAre, with
  // a folder ahead of its contents: "deep/" before "deep/er/".
  std::sort(names.begin(), names.end());
  return names;
}

// A manager whose file times fail for one path, to stop an archive half way.
class TimesFailingManager : public TestFileIOManager {
 public:
  // Compared as text with the path the manager asks about, so it must be spelled exactly like the
  // entry's source_path.
  std::string failing_path;

  // For the chosen path it reports failure and leaves both outputs untouched; other paths get the
  // real times from the base class.
  bool GetTsqFileTimes(const char* path,
                       TsqFileTime* creation,
                       TsqFileTime* modification) override {
    if (failing_path == path)
      return false;
    return TestFileIOManager::GetTsqFileTimes(path, creation, modification);
  }

 private:
  // Private because the object is reference counted: it is held in a scoped_refptr and cannot be
  // put on the stack or deleted directly.
  ~TimesFailingManager() override = default;
};

// googletest builds a new fixture for each test, so no test sees another's manager. Helpers take
// names relative to the test folder and return full paths. The manager's temporary folder is also
// placed under the test folder, where a Tree() of the whole folder would show leftovers.
class ZipTest : public ::testing::Test {
 protected:
  ZipTest() { manager_->system_temp_folder = dir_.Path("tmp") + "/"; }

  // Only builds the path and creates nothing, so it also serves for files that are meant to be
  // missing.
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = Path(name);
    // Makes the parents first, so "src/data.bin" works in a fresh folder. Folders that already
    // exist are no error.
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    WriteText(path, content);
    return path;
  }
  std::string MakeDir(const std::string& name) {
    std::string path = Path(name);
    std::filesystem::create_directories(path);
    return path;
  }

  // Declared before the manager, so it is destroyed after it: the folder object outlives the
  // manager that points into it.
  FileIOTestFolder dir_;
  scoped_refptr<TestFileIOManager> manager_ = new TestFileIOManager();
};

// Each case must be refused before anything is written: no archive appears and the outputs keep
// their old values.
TEST_F(ZipTest, RefusesMissingOutsAndInvalidEntries) {
  std::string empty_file = Write("empty.txt", "");
  std::string full_file = Write("full.txt", "data");
  std::string archive = Path("out.zip");
  // A nonzero start value shows that a refused call leaves the outputs alone; with 0 a reset would
  // go unnoticed.
  uint64_t raw = 7;
  uint64_t size = 7;
  const std::vector<ZipEntry> good = {TextEntry("a.txt", "abc")};
  struct Case {
    const char* label;
    std::vector<ZipEntry> entries;
    // The three flags replace one argument each with nullptr, while `entries` supplies the list
    // for the other cases.
    bool null_entries;
    bool null_raw;
    bool null_size;
    const char* message;
  };
  // An empty file is not invalid in itself, since another test archives one beside files with
  // data. It is refused here because the entries together hold no bytes. An empty text entry is
  // refused even after a good file.
  const Case cases[] = {
      {"no list", {}, true, false, false, "invalid parameters"},
      {"empty list", {}, false, false, false, "invalid parameters"},
      {"no raw size out", good, false, true, false, "invalid parameters"},
      {"no archive size out", good, false, false, true, "invalid parameters"},
      {"empty text",
       {TextEntry("a.txt", "")},
       false,
       false,
       false,
       "invalid file entries"},
      {"empty name",
       {TextEntry("", "abc")},
       false,
       false,
       false,
       "invalid file entries"},
      {"missing file",
       {FileEntry("a", Path("missing"))},
       false,
       false,
       false,
       "invalid file entries"},
      {"folder as file",
       {FileEntry("a", dir_.path())},
       false,
       false,
       false,
       "invalid file entries"},
      {"only empty files",
       {FileEntry("e", empty_file), FileEntry("f", empty_file)},
       false,
       false,
       false,
       "invalid file entries"},
      {"bad entry after a good one",
       {FileEntry("f", full_file), TextEntry("t", "")},
       false,
       false,
       false,
       "invalid file entries"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.label);
    // Created anew for each case, so a message logged by an earlier case cannot satisfy this one's
    // check.
    core::test::LogCapture log;
    EXPECT_FALSE(manager_->ZipFiles(
        c.null_entries ? nullptr : &c.entries, archive.c_str(),
        c.null_raw ? nullptr : &raw, c.null_size ? nullptr : &size));
    EXPECT_THAT(log.Text(), HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_EQ(raw, 7u);
    EXPECT_EQ(size, 7u);
  }
}

// The total is the sum of text lengths and file sizes on disk: 5 bytes of text and 7 in the file
// give 12. One empty text entry added to the same list then turns the answer to invalid.
TEST_F(ZipTest, ValidateZipEntriesTotalsSizes) {
  std::vector<ZipEntry> entries = {TextEntry("a", "12345"),
                                   FileEntry("b", Write("b.bin", "1234567"))};
  bool valid = false;
  uint64_t total = 0;
  EXPECT_TRUE(manager_->ValidateZipEntries(&entries, &valid, &total));
  EXPECT_TRUE(valid);
  EXPECT_EQ(total, 12u);
  EXPECT_FALSE(manager_->ValidateZipEntries(nullptr, &valid, &total));
  entries.push_back(TextEntry("c", ""));
  EXPECT_FALSE(manager_->ValidateZipEntries(&entries, &valid, &total));
  EXPECT_FALSE(valid);
}

// Follows one archive through the whole path: written by the manager, read by unzip and Python,
// then extracted by the manager and compared with the sources.
TEST_F(ZipTest, RoundTripIsReadByIndependentReaders) {
  std::string binary;
  // 7 and 256 share no factor, so the first 256 steps already produce every byte value once,
  // including NUL and line ends that a text-mode copy would damage.
  for (int i = 0; i < 300; ++i)
    binary += static_cast<char>(i * 7);
  // Long runs of one letter compress well, which the comparison of compressed and raw totals below
  // relies on. At 100000 bytes the entry is past the script's 1000-byte limit, so Python prints
  // "-" for its data.
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 97)
    big[i] = static_cast<char>('a' + i % 26);
  // The names also test normalization: "\\dir\\a.txt" has to be stored as "dir/a.txt" and "/b.txt"
  // as "b.txt", as zip names are relative and use forward slashes.
  std::vector<ZipEntry> entries = {
      FileEntry("bin/data.bin", Write("src/data.bin", binary)),
      FileEntry("big.txt", Write("src/big.txt", big)),
      TextEntry("\\dir\\a.txt", "text one"),
      TextEntry("/b.txt", "text two"),
      TextEntry("Grüße/日本語.txt", "non-ascii"),
  };
  std::string archive = Path("out.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  // The three text entries are 8, 8 and 9 bytes long, so the total is 300 + 100000 + 25 = 100325.
  EXPECT_EQ(raw, binary.size() + big.size() + 8 + 8 + 9);
  EXPECT_EQ(size, std::filesystem::file_size(archive));

  ExpectUnzipTestPasses(archive);
  // Python takes a name as cp437 unless the entry is flagged as UTF-8, so the last line matches
  // only if the manager sets that flag.
  EXPECT_EQ(PythonReading(archive),
            "ok\n"
            "bin/data.bin|300|" +
                Hex(binary) + "\n" +
                "big.txt|100000|-\n"
                "dir/a.txt|8|" +
                Hex("text one") + "\n" + "b.txt|8|" + Hex("text two") + "\n" +
                "Grüße/日本語.txt|9|" + Hex("non-ascii") + "\n");
  // No half-built archive is left beside the result.
  EXPECT_THAT(Tree(dir_.path()),
              ElementsAre("out.zip", "src/", "src/big.txt", "src/data.bin"));

  // The destination has to exist beforehand, because UnZipFile refuses a missing folder.
  std::string out = MakeDir("out");
  FileIOManagerBase::UnZipResult result;
  ASSERT_TRUE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted,
              ElementsAre("bin/data.bin", "big.txt", "dir/a.txt", "b.txt",
                          "Grüße/日本語.txt"));
  EXPECT_THAT(result.failed, IsEmpty());
  EXPECT_EQ(result.uncompressed_total, raw);
  EXPECT_GT(result.compressed_total, 0u);
  EXPECT_LT(result.compressed_total, raw);
  EXPECT_EQ(ReadText(out + "/bin/data.bin"), binary);
  EXPECT_EQ(ReadText(out + "/big.txt"), big);
  EXPECT_EQ(ReadText(out + "/dir/a.txt"), "text one");
  EXPECT_EQ(ReadText(out + "/Grüße/日本語.txt"), "non-ascii");
}

// The archive is byte for byte the one the zip library writes when it
// compresses the entries itself (as the test's raw writer lets it), for
// text and binary data, an empty file and files of several read blocks.
TEST_F(ZipTest, ArchiveIsWhatTheLibraryWritesWhenItCompresses) {
  // A fixed seed makes the same noise in each run, so a mismatch can be reproduced. Deflate can
  // hardly shrink such data.
  std::string noise(700000, '\0');
  uint32_t state = 7;
  for (char& c : noise) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator counts on. The byte is taken
    // from the top bits because the low bits of such a sequence repeat after short periods.
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  // Lines that resemble each other but carry changing numbers compress well without being one
  // constant run. The loop ends with the first line that reaches 900000 bytes.
  std::string text;
  while (text.size() < 900000)
    text += "{\"layer\":" + std::to_string(text.size() % 977) + ",\"tween\":1}\n";
  // 300000 compressible bytes followed by 300000 of noise, so the data changes character in the
  // middle of a single entry.
  std::string mixed = text.substr(0, 300000) + noise.substr(0, 300000);
  const std::vector<RawEntry> expected = {
      {"a.json", "{\"x\":12}"}, {"empty.txt", ""},     {"noise.bin", noise},
      {"text.txt", text},       {"mixed.dat", mixed},
  };
  // The raw writer dates every entry 2020-06-15 12:00:00 local time; the
  // sources get that modification time.
  struct tm date = {};
  // struct tm counts years from 1900, so this is 120, while the raw writer passes 2020 to minizip
  // for the same year.
  date.tm_year = 2020 - 1900;
  date.tm_mon = 5;
  date.tm_mday = 15;
  date.tm_hour = 12;
  // -1 lets mktime decide whether daylight saving applies. A 0 would shift the June time by an
  // hour in zones that observe it, and the stored dates would differ.
  date.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&date), 0}, {mktime(&date), 0}};
  std::vector<ZipEntry> entries;
  for (const RawEntry& entry : expected) {
    std::string source = Write("src/" + entry.name, entry.data);
    // Has to come after the file is written, since writing sets the modification time to now.
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    entries.push_back(FileEntry(entry.name, source));
  }
  std::string reference = Path("reference.zip");
  ASSERT_TRUE(WriteRawArchive(reference, expected));
  std::string archive = Path("out.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data. Equality
  // of the whole files also covers headers, dates, entry order and the directory, not just the
  // compressed data.
  EXPECT_TRUE(ReadText(archive) == ReadText(reference));
}

TEST_F(ZipTest, ExtractedFilesKeepTheEntryTimes) {
  std::string source = Write("src.txt", "dated");
  // 2021-03-04 05:06:08 local time: an even second, as the format stores.
  struct tm local = {};
  // Years count from 1900 and months from 0, so 121 and 2 mean March 2021. Seconds are stored in
  // steps of two, so a time ending in 7 could not come back unchanged.
  local.tm_year = 121;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 8;
  local.tm_isdst = -1;
  // mktime returns seconds, while the manager's file times are in milliseconds.
  uint64_t ms = static_cast<uint64_t>(mktime(&local)) * 1000;
  ASSERT_TRUE(manager_->SetFileTimes(source.c_str(), ms, ms));
  std::vector<ZipEntry> entries = {FileEntry("src.txt", source)};
  std::string archive = Path("a.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  std::string out = MakeDir("out");
  FileIOManagerBase::UnZipResult result;
  ASSERT_TRUE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  uint64_t creation = 0;
  uint64_t modification = 0;
  ASSERT_TRUE(manager_->GetFileTimes((out + "/src.txt").c_str(), &creation,
                                     &modification));
  EXPECT_EQ(modification, ms);
}

// A null or empty archive path asks only for the size: the archive goes to a file in the temporary
// folder, and GetZipFilePath("") tells where.
TEST_F(ZipTest, EstimateReusesOneFolderUntilCleanedUp) {
  std::vector<ZipEntry> small = {TextEntry("a.txt", "abc")};
  std::vector<ZipEntry> larger = {TextEntry("a.txt", std::string(5000, 'q')),
                                  TextEntry("b.txt", "more")};
  uint64_t raw = 0;
  uint64_t size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&small, nullptr, &raw, &size));
  std::string estimate = manager_->GetZipFilePath("");
  EXPECT_THAT(estimate, HasSubstr("/estimate.zip"));
  // rfind with position 0 can match only at the start, so this tests that the path begins with the
  // temporary folder.
  EXPECT_EQ(estimate.rfind(Path("tmp"), 0), 0u) << estimate;
  EXPECT_EQ(size, std::filesystem::file_size(estimate));
  EXPECT_EQ(raw, 3u);

  // The second estimate, with an empty string instead of null, must replace the first at the same
  // path. The raw size starts over at 5000 + 4 = 5004 instead of adding to the earlier 3.
  ASSERT_TRUE(manager_->ZipFiles(&larger, "", &raw, &size));
  EXPECT_EQ(manager_->GetZipFilePath(""), estimate);
  EXPECT_EQ(size, std::filesystem::file_size(estimate));
  EXPECT_EQ(raw, 5004u);
  EXPECT_EQ(PythonReading(estimate, true),
            "a.txt|5000|-\nb.txt|4|" + Hex("more") + "\n");
  // Only the archive itself is in the folder.
  std::string folder = std::filesystem::path(estimate).parent_path().string();
  EXPECT_THAT(Tree(folder), ElementsAre("estimate.zip"));

  manager_->CleanupZipEstimateResources();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A later estimate makes a new folder.
  ASSERT_TRUE(manager_->ZipFiles(&small, nullptr, &raw, &size));
  // The cleaned-up path must not come back, so a path kept from before the cleanup cannot be
  // mistaken for the new estimate.
  EXPECT_NE(manager_->GetZipFilePath(""), estimate);
  manager_->CleanupZipEstimateResources();
}

// The good entry comes first, so the failure on the second one strikes when the archive is already
// begun. The earlier file must keep its content, and the folder must hold no partly written
// archive.
TEST_F(ZipTest, FailedZipLeavesTheEarlierArchiveWhole) {
  scoped_refptr<TimesFailingManager> manager = new TimesFailingManager();
  std::string good = Write("good.txt", "good");
  std::string bad = Write("bad.txt", "bad");
  manager->failing_path = bad;
  std::string archive = Write("out.zip", "earlier archive");
  std::vector<ZipEntry> entries = {FileEntry("good.txt", good),
                                   FileEntry("bad.txt", bad)};
  uint64_t raw = 0;
  uint64_t size = 0;
  core::test::LogCapture log;
  EXPECT_FALSE(manager->ZipFiles(&entries, archive.c_str(), &raw, &size));
  EXPECT_THAT(log.Text(),
              HasSubstr("Zip failed for " + archive +
                        ". Unable to get file times for file " + bad));
  EXPECT_EQ(ReadText(archive), "earlier archive");
  EXPECT_THAT(Tree(dir_.path()), ElementsAre("bad.txt", "good.txt", "out.zip"));
}

// ZipFiles does not create the destination's parent folders. The entry itself is valid, so the
// failure comes from opening the archive and the log names its path.
TEST_F(ZipTest, ZipIntoAMissingFolderFails) {
  std::vector<ZipEntry> entries = {TextEntry("a.txt", "abc")};
  uint64_t raw = 0;
  uint64_t size = 0;
  core::test::LogCapture log;
  std::string archive = Path("no/such/folder/out.zip");
  EXPECT_FALSE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  EXPECT_THAT(log.Text(),
              HasSubstr("ZipFiles failed to open destination file " + archive));
}

TEST_F(ZipTest, UnzipRefusesMissingArchiveOrFolder) {
  std::string archive = Path("a.zip");
  ASSERT_TRUE(WriteRawArchive(archive, {{"a.txt", "a"}}));
  std::string out = MakeDir("out");
  struct Case {
    std::string archive;
    std::string folder;
    const char* message;
  };
  // An empty path is reported as "null" in the message. The last case passes the existence checks
  // and fails only when the file is opened as an archive.
  const Case cases[] = {
      {"", out, "Unzip failed: zip file null does not exist"},
      {Path("missing.zip"), out, "does not exist"},
      {archive, "", "Unzip failed: Output folder null does not exist"},
      {archive, Path("missing"), "does not exist"},
      {Write("not.zip", "not an archive"), out,
       "UnZip failed to open zip file"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].archive
                                    << " -> " << cases[i].folder);
    core::test::LogCapture log;
    FileIOManagerBase::UnZipResult result;
    // Set to nonzero so that the check below proves that a refused call resets the result instead
    // of leaving old totals in it.
    result.uncompressed_total = 5;
    EXPECT_FALSE(manager_->UnZipFile(cases[i].archive.c_str(),
                                     cases[i].folder.c_str(), &result));
    EXPECT_THAT(log.Text(), HasSubstr(cases[i].message));
    EXPECT_EQ(result.uncompressed_total, 0u);
  }
  // The archive and folder are both good here, so the missing result alone causes the refusal. The
  // Tree check afterwards covers this call and the cases above.
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), nullptr));
  EXPECT_THAT(Tree(out), IsEmpty());
}

// An archive without entries is still valid, so this is a success with empty lists and zero
// totals, not an error.
TEST_F(ZipTest, EmptyArchiveExtractsNothing) {
  std::string archive = Path("empty.zip");
  ASSERT_TRUE(WriteRawArchive(archive, {}));
  std::string out = MakeDir("out");
  FileIOManagerBase::UnZipResult result;
  core::test::LogCapture log;
  EXPECT_TRUE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result))
      << log.Text();
  EXPECT_THAT(result.extracted, IsEmpty());
  EXPECT_THAT(result.failed, IsEmpty());
  EXPECT_EQ(result.uncompressed_total, 0u);
  EXPECT_EQ(result.compressed_total, 0u);
}

// "d/" occurs twice and "deep/er/" has no entry of its own, so existing folders must be accepted
// and missing parents created. A repeated entry is listed as extracted both times.
TEST_F(ZipTest, FolderEntriesAndMissingParents) {
  std::string archive = Path("a.zip");
  ASSERT_TRUE(WriteRawArchive(
      archive,
      {{"d/", ""}, {"d/f.txt", "f"}, {"deep/er/g.txt", "g"}, {"d/", ""}}));
  std::string out = MakeDir("out");
  // The second pass extracts over the result of the first, so existing files and folders must not
  // make it fail.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    FileIOManagerBase::UnZipResult result;
    EXPECT_TRUE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
    EXPECT_THAT(result.extracted,
                ElementsAre("d/", "d/f.txt", "deep/er/g.txt", "d/"));
    EXPECT_THAT(result.failed, IsEmpty());
    EXPECT_THAT(Tree(out), ElementsAre("d/", "d/f.txt", "deep/", "deep/er/",
                                       "deep/er/g.txt"));
    EXPECT_EQ(ReadText(out + "/deep/er/g.txt"), "g");
  }
}

TEST_F(ZipTest, HostileNamesNeverLeaveTheDestination) {
  std::string archive = Path("hostile.zip");
  // Names are refused if they climb out with backslashes read either way. "a\..\..\escape3.txt"
  // leaves the folder only when backslashes separate, "x\y/../../escape4.txt" only when they do
  // not. A leading slash is no reason to refuse: "/abs/inside.txt" lands below the destination.
  // "./" is the destination itself and adds nothing to the tree.
  ASSERT_TRUE(WriteRawArchive(archive, {
                                           {"../escape.txt", "1"},
                                           {"../outX/sibling.txt", "2"},
                                           {"sub/../../escape2.txt", "3"},
                                           {"a\\..\\..\\escape3.txt", "4"},
                                           {"x\\y/../../escape4.txt", "5"},
                                           {"/abs/inside.txt", "6"},
                                           {"good.txt", "7"},
                                           {"..", "8"},
                                           {"./", ""},
                                           {"", "9"},
                                       }));
  std::string out = MakeDir("out");
  // This sibling's path begins with the same characters as the destination's. A prefix comparison
  // that ignored the separator would let "../outX/sibling.txt" through.
  MakeDir("outX");
  core::test::LogCapture log;
  FileIOManagerBase::UnZipResult result;
  // One refused entry makes the call return false, yet the remaining entries are still extracted.
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted,
              ElementsAre("/abs/inside.txt", "good.txt", "./"));
  // Every refused entry counts as failed, an unnamed one as "".
  EXPECT_THAT(result.failed,
              ElementsAre("../escape.txt", "../outX/sibling.txt",
                          "sub/../../escape2.txt", "a\\..\\..\\escape3.txt",
                          "x\\y/../../escape4.txt", "..", ""));
  EXPECT_THAT(Tree(out), ElementsAre("abs/", "abs/inside.txt", "good.txt"));
  // Looks at the surroundings of the destination as well: an escaped file would show up beside
  // "out/" or inside "outX/".
  EXPECT_THAT(Tree(dir_.path()),
              ElementsAre("hostile.zip", "out/", "out/abs/",
                          "out/abs/inside.txt", "out/good.txt", "outX/"));
  EXPECT_THAT(log.Text(),
              HasSubstr(out + "/../escape.txt is outside of the destination "
                              "directory"));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to extract file at index 0 of 10"));
}

// A link in the last place of a name is replaced by the extracted file, while a link used as a
// parent folder makes the entry fail. In neither case is anything written through the link.
TEST_F(ZipTest, PlantedLinksAreNeverFollowed) {
  std::string outside = MakeDir("outside");
  std::string victim = Write("outside/victim.txt", "precious");
  std::string out = MakeDir("out");
  ASSERT_EQ(symlink(victim.c_str(), (out + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/linkdir").c_str()), 0);
  std::string archive = Path("a.zip");
  ASSERT_TRUE(WriteRawArchive(archive, {{"link.txt", "replaced"},
                                        {"linkdir/new.txt", "escaped"},
                                        {"linkdir/victim.txt", "escaped"},
                                        {"linkdir/made/deeper/x.txt", "x"},
                                        {"linkdir/folder/", ""},
                                        {"linkdir/", ""}}));
  FileIOManagerBase::UnZipResult result;
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre("link.txt"));
  EXPECT_THAT(
      result.failed,
      ElementsAre("linkdir/new.txt", "linkdir/victim.txt",
                  "linkdir/made/deeper/x.txt", "linkdir/folder/", "linkdir/"));
  EXPECT_EQ(ReadText(victim), "precious");
  // Neither new files nor folders may appear here: "made/" or "folder/" would mean that a parent
  // was created through the link before the entry was refused.
  EXPECT_THAT(Tree(outside), ElementsAre("victim.txt"));
  // The link itself was replaced by the extracted file.
  EXPECT_FALSE(std::filesystem::is_symlink(out + "/link.txt"));
  EXPECT_EQ(ReadText(out + "/link.txt"), "replaced");
}

TEST_F(ZipTest, NamesThatDoNotFitTheNameBufferFail) {
  // Components stay below the file system's limit of 255 bytes, so a name of
  // 1023 bytes is a valid path.
  auto long_name = [](size_t length) {
    std::string name;
    while (name.size() < length) {
      name += std::string(std::min<size_t>(100, length - name.size()), 'n');
      if (name.size() < length)
        name += '/';
    }
    if (name.back() == '/')
      name.back() = 'z';
    return name;
  };
  // With its terminating NUL this name takes 1024 bytes. One more letter is already too long, so
  // the two names test both sides of the limit.
  const std::string fits = long_name(1023);
  const std::string too_long = long_name(1024);
  const std::string far_too_long = long_name(5000);
  std::string archive = Path("a.zip");
  // Names that fit follow ones that do not, which shows that a name too long costs only its own
  // entry and the next one is read correctly.
  ASSERT_TRUE(WriteRawArchive(archive, {{too_long, "x"},
                                        {fits, "fits"},
                                        {far_too_long, "x"},
                                        {"after.txt", "after"}}));
  std::string out = MakeDir("out");
  core::test::LogCapture log;
  FileIOManagerBase::UnZipResult result;
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre(fits, "after.txt"));
  EXPECT_THAT(result.failed, ElementsAre(too_long, far_too_long));
  EXPECT_EQ(ReadText(out + "/" + fits), "fits");
  EXPECT_THAT(log.Text(), HasSubstr("filename entry of 1024 bytes"));
  EXPECT_THAT(log.Text(), HasSubstr("filename entry of 5000 bytes"));
}

// An archive whose directory breaks off after its first entry: the entries
// it claims beyond that point were not extracted and are counted, unnamed.
TEST_F(ZipTest, EntriesBeyondABrokenDirectoryCountAsFailed) {
  std::string archive = Path("a.zip");
  ASSERT_TRUE(WriteRawArchive(
      archive, {{"first.txt", "1"}, {"second.txt", "2"}, {"third.txt", "3"}}));
  std::string bytes = ReadText(archive);
  // The second record of the central directory loses its signature.
  const std::string signature("PK\x01\x02", 4);
  // Local file headers carry a different signature, so the first match is the first directory
  // record. Searching from one byte past it finds the second.
  size_t second = bytes.find(signature, bytes.find(signature) + 1);
  ASSERT_NE(second, std::string::npos);
  // Overwrites one byte in place. The file keeps its length, so the recorded offsets and the entry
  // count of 3 at the end stay as they were.
  bytes[second + 2] = 'X';
  WriteText(archive, bytes);
  std::string out = MakeDir("out");
  FileIOManagerBase::UnZipResult result;
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre("first.txt"));
  // Three entries claimed less one extracted leaves two. The third record is intact, but the walk
  // through the directory cannot get past the second.
  EXPECT_THAT(result.failed, ElementsAre("", ""));
}

TEST_F(ZipTest, EntrySizesComeFromTheArchiveAndBoundTheOutput) {
  // Deflate shrinks zeros about a thousandfold, so these 20 MB take some 20 kB in an entry. The
  // two entries made from them stay far below the 200000-byte bound checked later.
  const std::string zeros(20 * 1000 * 1000, '\0');
  const std::string prefix(1000, '\0');
  std::string archive = Path("bomb.zip");
  RawEntry bomb{"bomb.bin", zeros};
  // Declares 1000 bytes while its data inflates to 20 MB.
  RawEntry liar{"liar.bin", Deflate(zeros), true, prefix.size(), Crc(prefix)};
  // Declares a checksum its data does not have.
  RawEntry damaged{"damaged.bin", Deflate("payload"), true, 7, Crc("other")};
  ASSERT_TRUE(WriteRawArchive(archive, {bomb, liar, damaged}));
  std::string out = MakeDir("out");
  // An earlier file of the damaged entry's name survives the failure.
  WriteText(out + "/damaged.bin", "earlier");
  FileIOManagerBase::UnZipResult result;
  EXPECT_FALSE(manager_->UnZipFile(archive.c_str(), out.c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre("bomb.bin", "liar.bin"));
  EXPECT_THAT(result.failed, ElementsAre("damaged.bin"));
  // 20000000 + 1000 bytes: the entry with the wrong checksum adds nothing to the total, although
  // its data was inflated to find that out.
  EXPECT_EQ(result.uncompressed_total, zeros.size() + prefix.size());
  EXPECT_LT(result.compressed_total, 200u * 1000);
  EXPECT_EQ(std::filesystem::file_size(out + "/bomb.bin"), zeros.size());
  EXPECT_EQ(std::filesystem::file_size(out + "/liar.bin"), prefix.size());
  EXPECT_EQ(ReadText(out + "/damaged.bin"), "earlier");
  // The exact list also shows that the failed entry left no temporary file beside the earlier one.
  EXPECT_THAT(Tree(out), ElementsAre("bomb.bin", "damaged.bin", "liar.bin"));
}

// An entry past 4 GiB is written as Zip64, which both readers follow.
// Outside the soak run the entry is 64 MB, below the Zip64 limit.
TEST_F(ZipTest, EntriesOfFourGigabytesAreWrittenAsZip64) {
  // A sparse file takes no room on disk; only its deflated zeros are written.
  const uint64_t kSize =
      tsq_testing::SoakSize(uint64_t{64} << 20, uint64_t{1} << 32) + 4096;
  std::string big = Path("big.bin");
  int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extends the empty file to its full length as a hole that reads as zeros.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
  // The last three bytes are the only ones that are not zero. They end exactly at kSize, so the
  // write does not lengthen the file.
  ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(kSize - 3)), 3);
  close(fd);
  // The small entry comes after the big one, so the readers must also find their way past the big
  // entry's record.
  std::vector<ZipEntry> entries = {FileEntry("big.bin", big),
                                   TextEntry("after.txt", "after")};
  std::string archive = Path("big.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  EXPECT_EQ(raw, kSize + 5);
  // Only the directory is read: inflating 4 GiB again would add nothing.
  std::string listing;
  EXPECT_EQ(RunProgram({"unzip", "-l", archive}, {.output = &listing}), 0)
      << listing;
  // The two spaces that follow the size column in unzip's listing make sure that the number ends
  // there and is not the start of a longer one.
  EXPECT_THAT(listing, HasSubstr(std::to_string(kSize) + "  "));
  EXPECT_EQ(PythonReading(archive, true), "big.bin|" + std::to_string(kSize) +
                                              "|-\n" + "after.txt|5|" +
                                              Hex("after") + "\n");
}

}  // namespace
}  // namespace tsq_shell::file_io
