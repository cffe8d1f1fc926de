/*
 * Tests how report outputs pick a destination and deliver a report. The factory gives standard
 * output or a FileOutput. FileOutput makes the given path absolute and normalised, writes bytes or
 * token lists once, and refuses places that are taken, tokens that are not UTF-8 and unsupported
 * values; file-system errors pass through. StandardOutput prints text and tokens. File tests run
 * inside InTemporaryFolder, so relative paths land in a fresh folder, and the syncfs defined here
 * lets one test make syncing fail. Each test checks what was printed with CapturedStandardOutput
 * and what was left on disk with namesIn or folderSnapshot.
 */
#include "buildsteps/ReporterOutput.h"

#include "support/ReportTesting.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using activitylog::Token;
using activitylog::TokenList;
namespace fs = std::filesystem;

namespace {

// While set, every syncfs fails with EIO, as on a failing disk.
bool g_failingSyncfs = false;

}  // namespace

// Takes the place of the C library's syncfs for this test program. While g_failingSyncfs is clear
// it forwards to the next definition, so other tests sync as usual.
extern "C" int syncfs(int fd) {
    using Syncfs = int (*)(int);
    // Looked up once, on the first call, and kept in a function-local static. RTLD_NEXT finds the
    // definition after this one in search order, so the forward does not recurse here.
    static const auto next = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
    // Failing before the real call means nothing is synced. EIO is what gives the "input/output
    // error" wording the sync test expects.
    if (g_failingSyncfs) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

namespace {

// Runs a test inside a fresh current folder, so relative paths land in it.
class InTemporaryFolder : public ::testing::Test {
protected:
    // The previous folder is saved before changing, so TearDown can restore it. m_folder is read
    // back from current_path after the change rather than taken from m_dir, so expected paths have
    // the form the process itself reports.
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_dir.path());
        m_folder = fs::current_path().string();  // as the process sees it
    }
    // Leaving the folder here, before the fixture and m_dir are destroyed, means the temporary
    // folder is removed while it is not the current one.
    void TearDown() override { fs::current_path(m_previous); }

    std::string folder() const { return m_folder; }

private:
    lorvane::test::TempDir m_dir;
    fs::path m_previous;
    std::string m_folder;
};

// A missing path and an empty one both give standard output. Any other text gives a FileOutput
// made absolute against the current folder, so "r" becomes <cwd>/r.
TEST(ReporterOutputFactory, PicksStandardOutputForNoPathAndAFileOtherwise) {
    EXPECT_NE(dynamic_cast<StandardOutput*>(ReporterOutputFactory::makeReporterOutput(std::nullopt).get()), nullptr);
    EXPECT_NE(dynamic_cast<StandardOutput*>(ReporterOutputFactory::makeReporterOutput("").get()), nullptr);
    const auto output = ReporterOutputFactory::makeReporterOutput("r");
    const auto* file = dynamic_cast<FileOutput*>(output.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), fs::current_path().string() + "/r");
}

using FileOutputPaths = InTemporaryFolder;

TEST_F(FileOutputPaths, AreMadeAbsoluteAndNormalisedAndTheReportLandsThere) {
    const std::string home = QDir::homePath().toStdString();
    struct Case {
        std::string given;
        std::string expected;
    };
    // Each case traces normalisation. "./a/../b" drops "." and the "a/.." pair, giving <folder>/b.
    // "sub//./deep/../r.json" also collapses the double slash, giving <folder>/sub/r.json. A
    // trailing slash on an absolute path is dropped, and a leading "~" becomes the home folder.
    const Case cases[] = {
        {"x", folder() + "/x"},
        {"./a/../b", folder() + "/b"},
        {"sub//./deep/../r.json", folder() + "/sub/r.json"},
        {"Bericht-é✓.json", folder() + "/Bericht-é✓.json"},
        {folder() + "/./abs/", folder() + "/abs"},
        {"~/x", home + "/x"},
        {"~", home},
    };
    // "sub" must exist for the writing loop below, where "sub//./deep/../r.json" lands in it.
    // "deep" never has to exist because the path is normalised before it is used.
    fs::create_directory("sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const FileOutput output(c.given);
        EXPECT_EQ(output.path(), c.expected);
    }
    // Only relative paths are written, so every file lands in the temporary folder. Each write
    // prints exactly one "File written to" line naming the normalised path.
    for (const std::string relative : {"x", "./a/../b", "sub//./deep/../r.json", "Bericht-é✓.json"}) {
        SCOPED_TRACE(relative);
        CapturedStandardOutput out;
        FileOutput output(relative);
        output.write(std::string("{}"));
        EXPECT_EQ(lorvane::test::readFile(output.path()), "{}");
        EXPECT_EQ(out.text(), "File written to " + output.path() + "\n");
    }
}

using FileOutputWrites = InTemporaryFolder;

TEST_F(FileOutputWrites, BytesExactlyAndLeaveNoOtherFile) {
    CapturedStandardOutput out;
    const std::string bytes = "[\n  1\n]\xe2\x9c\x93";
    FileOutput output("report.json");
    output.write(bytes);
    EXPECT_EQ(lorvane::test::readFile("report.json"), bytes);
    // Seeing only the report's name in the folder shows that the write left no staging file
    // behind.
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"report.json"});
    EXPECT_EQ(out.text(), "File written to " + folder() + "/report.json\n");

    struct stat info;
    ASSERT_EQ(::stat("report.json", &info), 0);
    // The umask can only be read by setting it, so it is set to 0 and put straight back. The
    // file's permission bits must equal 0666 with the mask removed, e.g. 0644 under a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FileOutputWrites, TokensOneDebugDescriptionPerLine) {
    CapturedStandardOutput out;
    FileOutput output("tokens.txt");
    // Each token becomes its debug description plus a newline. An empty list still creates a file,
    // but an empty one.
    output.write(TokenList{Token::makeInt(12), Token::makeString("a/é"), Token::makeNull()});
    EXPECT_EQ(lorvane::test::readFile("tokens.txt"),
              "[type: int, value: 12]\n[type: string, value: \"a/é\"]\n[type: nil]\n");
    EXPECT_EQ(out.text(), "File written to " + folder() + "/tokens.txt\n");

    FileOutput empty("none.txt");
    empty.write(TokenList{});
    EXPECT_EQ(lorvane::test::readFile("none.txt"), "");
}

TEST_F(FileOutputWrites, ATokenThatIsNotUtf8LeavesNothingBehind) {
    CapturedStandardOutput out;
    FileOutput output("tokens.txt");
    // A token whose string is not UTF-8 fails the whole write. No file remains, not even lines for
    // the tokens before it, and nothing is printed.
    const auto error = reportError([&] {
        output.write(TokenList{Token::makeInt(1), Token::makeString("\xff"), Token::makeInt(2)});
    });
    EXPECT_EQ(error, "Can't write the report to " + folder() + "/tokens.txt.Token can't be serialized " +
                         "[type: string, value: \"\xff\"].");
    EXPECT_TRUE(namesIn(folder()).empty());
    EXPECT_EQ(out.text(), "");
}

// Anything at the path refuses both kinds of report, changes nothing there
// and leaves no temporary file beside it.
TEST_F(FileOutputWrites, NeverReplaceAnythingAtThePath) {
    struct Case {
        const char* what;
        std::function<void()> make;
        // The wording the refusal uses for what occupies "r", which differs from the case name for
        // links.
        const char* taken;  // as the refusal says
    };
    const Case cases[] = {
        {"a file", [] { lorvane::test::writeFile(fs::absolute("r"), "old"); }, "a file"},
        {"a folder", [] { fs::create_directory("r"); }, "a folder"},
        {"a link to a file", [] {
             lorvane::test::writeFile(fs::absolute("target"), "old");
             fs::create_symlink("target", "r");
         }, "a symbolic link"},
        {"a dangling link", [] { fs::create_symlink("target", "r"); }, "a symbolic link"},
    };
    for (const auto& c : cases) {
        // Each occupied place is tried with both a byte report and a token report. The folder is
        // emptied before each run, so one run leaves nothing behind for the next.
        for (const ReportValue& value : {ReportValue(std::string("new")), ReportValue(TokenList{Token::makeInt(1)})}) {
            SCOPED_TRACE(std::string(c.what) + (value.index() == 0 ? ", bytes" : ", tokens"));
            for (const auto& entry : fs::directory_iterator(folder()))
                fs::remove_all(entry.path());
            c.make();
            const auto before = namesIn(folder());
            CapturedStandardOutput out;
            FileOutput output("r");
            EXPECT_EQ(reportError([&] { output.write(value); }),
                      std::string(c.taken) + " already exists at " + folder() + "/r.");
            EXPECT_EQ(namesIn(folder()), before);
            EXPECT_EQ(out.text(), "");
            if (fs::is_regular_file("target")) {
                EXPECT_EQ(lorvane::test::readFile("target"), "old");
            }
            // symlink_status does not follow a link at "r", so "r" is read only when it is a real
            // file. Both that file and a link's target must still hold "old".
            if (fs::is_regular_file(fs::symlink_status("r"))) {
                EXPECT_EQ(lorvane::test::readFile("r"), "old");
            }
        }
    }
}

// A FileOutput does not overwrite its own earlier report. The second write meets the first file
// and is refused like any other occupant, and only the first write is printed.
TEST_F(FileOutputWrites, ASecondWriteThroughTheSameOutputIsRefused) {
    CapturedStandardOutput out;
    FileOutput output("r");
    output.write(std::string("first"));
    EXPECT_EQ(reportError([&] { output.write(std::string("second")); }), "a file already exists at " + folder() + "/r.");
    EXPECT_EQ(lorvane::test::readFile("r"), "first");
    EXPECT_EQ(out.text(), "File written to " + folder() + "/r\n");
}

// The file system's own error passes through: a missing folder, and a folder
// that takes no new file (a read-only one; sysfs when running as root, who
// may write anywhere else).
TEST_F(FileOutputWrites, FileSystemErrorsPassThroughWithNothingPrinted) {
    fs::create_directory("locked");
    // The folder allows reading and listing but not creating entries. Full permissions are given
    // back at the end so the temporary folder can be removed.
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Root may create files in the read-only folder, so under euid 0 the case uses /sys/kernel.
    // Creating there fails with EPERM rather than EACCES.
    const std::string locked = ::geteuid() == 0 ? "/sys/kernel" : folder() + "/locked";
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {folder() + "/missing/r.json", ENOENT},
        // (sysfs takes no new folder from root: the report is staged in one)
        {locked + "/lorvane-report.json", ::geteuid() == 0 ? EPERM : EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CapturedStandardOutput out;
        FileOutput output(c.path);
        try {
            output.write(std::string("{}"));
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.code);
            EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
        }
        // Checking with symlink_status catches even a dangling link left at the path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
        EXPECT_EQ(out.text(), "");
    }
    // The locked folder also holds no staged file after the refused write.
    EXPECT_TRUE(namesIn(folder() + "/locked").empty());
    fs::permissions("locked", fs::perms::owner_all);

    // A token report into the same missing folder is refused with a one-sentence message rather
    // than a system_error.
    CapturedStandardOutput out;
    FileOutput tokens(folder() + "/missing/t.txt");
    EXPECT_EQ(reportError([&] { tokens.write(TokenList{}); }),
              folder() + "/missing/t.txt can't be created: no such file or directory.");
    EXPECT_EQ(out.text(), "");
}

using FileOutputPlaces = InTemporaryFolder;

// Each place that can't take the report is refused by the check, in one
// sentence, before anything is written; a place that can passes.
TEST_F(FileOutputPlaces, AreRefusedInOneSentenceSayingWhy) {
    lorvane::test::writeFile(fs::absolute("file"), "keep");
    fs::create_directory("folder");
    fs::create_symlink("nowhere", "link");
    // The 300-byte name exceeds the 255-byte limit the refusal quotes. The long path grows in
    // 201-byte pieces until it passes 4100 bytes, beyond the 4095-byte limit the refusal quotes.
    const std::string longName(300, 'n');
    std::string longPath = folder();
    while (longPath.size() < 4100)
        longPath += "/" + std::string(200, 'p');
    const std::string f = folder();
    struct Case {
        std::string path;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"new.json", std::nullopt},
        {std::string(255, 'n'), std::nullopt},
        {"file", "a file already exists at " + f + "/file."},
        {"folder", "a folder already exists at " + f + "/folder."},
        {"link", "a symbolic link already exists at " + f + "/link."},
        {"none/r.json", f + "/none/r.json can't be created: the folder " + f + "/none doesn't exist."},
        {"file/r.json", f + "/file/r.json can't be created: " + f + "/file is not a folder."},
        {longName, f + "/" + longName + " can't be created: a name in it is 300 bytes long, and the file system "
                                         "takes at most 255."},
        {longPath, longPath + " can't be created: the report needs a path of " + std::to_string(longPath.size()) +
                       " bytes, and the system takes at most 4095."},
    };
    // The snapshot taken before the cases must match after each one, so checkPlace creates,
    // changes and removes nothing. An acceptable place yields no refusal; a 255-byte name is
    // accepted.
    const auto before = lorvane::test::folderSnapshot(folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(reportError([&] { FileOutput(c.path).checkPlace(); }), c.refusal);
        EXPECT_EQ(lorvane::test::folderSnapshot(folder()), before);
    }
}

// A report that can't be synced to disk once written, before it moves into
// place, is refused as a place that can't take it, naming the report file;
// nothing is left and nothing printed.
TEST_F(FileOutputPlaces, ThatCantSyncTheReportRefuseItNamingTheFile) {
    CapturedStandardOutput out;
    FileOutput output("r.json");
    // The flag is set only around the write and cleared before any expectation, so later tests
    // sync normally.
    g_failingSyncfs = true;
    const auto error = reportError([&] { output.write(std::string("{}")); });
    g_failingSyncfs = false;
    // The sync fails after the data is written but before the file moves into place. The message
    // still names the final path, r.json.
    EXPECT_EQ(error, folder() + "/r.json can't be created: what was written can't be synced to disk (input/output "
                                "error).");
    EXPECT_TRUE(namesIn(folder()).empty());
    EXPECT_EQ(out.text(), "");
}

// For an unsupported value, a file output refuses with an error and creates nothing. Standard
// output reports no error and prints a line instead.
TEST(ReporterOutputs, RefuseOtherValuesInTheirOwnWays) {
    lorvane::test::TempDir dir;
    CapturedStandardOutput out;
    FileOutput file((dir / "r").string());
    EXPECT_EQ(reportError([&] { file.write(OtherValue{"Date"}); }),
              "Can't write the report. Type not supported: Date.");
    EXPECT_TRUE(namesIn(dir.path()).empty());
    EXPECT_EQ(out.text(), "");

    StandardOutput standard;
    EXPECT_EQ(reportError([&] { standard.write(OtherValue{"Date"}); }), std::nullopt);
    EXPECT_EQ(out.text(), "Type not supported Date\n");
}

// Text gets one line break appended, so even empty text prints a lone newline. An empty token list
// prints nothing at all.
TEST(StandardOutputWrites, TextWithOneLineBreakAndTokensOnePerLine) {
    CapturedStandardOutput out;
    StandardOutput output;
    output.write(std::string("{\n  \"a\" : \"é/\"\n}"));
    output.write(TokenList{});
    output.write(TokenList{Token::makeInt(3), Token::makeClassName("IDEActivityLog")});
    output.write(std::string());
    EXPECT_EQ(out.text(),
              "{\n  \"a\" : \"é/\"\n}\n"
              "[type: int, value: 3]\n[type: className, name: \"IDEActivityLog\"]\n"
              "\n");
}

TEST(StandardOutputWrites, RefusesBytesThatAreNotUtf8) {
    CapturedStandardOutput out;
    StandardOutput output;
    // Each of these byte strings is rejected as not UTF-8, and none of them reaches standard
    // output.
    for (const std::string& bytes : {std::string("\xff"), std::string("ok\xc3"), std::string("\xed\xa0\x80")}) {
        EXPECT_EQ(reportError([&] { output.write(bytes); }), "Can't write the report. It is not UTF-8 text.");
    }
    EXPECT_EQ(out.text(), "");
}

}  // namespace
