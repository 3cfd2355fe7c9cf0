// Property files: the line rules on reading and the exact text written back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/PropertyFileUtil.h"

using ZarvikCoreUtils::PropertyFileUtil;

namespace {

using zarviktest::readFile;
using zarviktest::writeFile;

// Lists dir through getFilesFromDirectory with an empty second argument. The callers compare the
// result with a vector holding just the full path of the property file, so any extra entry, such
// as a leftover temporary file, fails them.
std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> files;
    ZarvikCoreUtils::FileUtils::getFilesFromDirectory(dir, "", files);
    return files;
}

}  // namespace

// Feeds single lines to readKeyValue without any file. For a refused line only the return value is
// checked, so the empty key and value in those rows say nothing about what the outputs hold
// afterwards.
TEST(PropertyFileUtil, LineRules) {
    struct Case {
        const char* line;
        bool accepted;
        const char* key;
        const char* value;
    };
    // The rows fit a split at colons in which empty pieces vanish and the pieces after the key are
    // joined again with one colon. So "k: v1 :: v2" gives key "k" and value "v1 : v2", ":x" gives
    // key "x" with an empty value, and ":::" leaves no key at all and is refused. A "#" starts a
    // comment only as the first character that is not white space, which is why "key#1" is a
    // normal key.
    const Case cases[] = {
        {"  Server : host:8080 ", true, "Server", "host:8080"},
        {"a::b", true, "a", "b"},
        {"flag", true, "flag", ""},
        {":x", true, "x", ""},
        {"k: v1 :: v2", true, "k", "v1 : v2"},
        {"# note", false, "", ""},
        {"   # note", false, "", ""},
        {"\t#x: y", false, "", ""},
        {"key#1: v", true, "key#1", "v"},
        {":::", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both outputs start as "?", which no row expects. An accepted line such as "flag" must
        // therefore set the value to empty and not just leave it alone.
        std::string key = "?", value = "?";
        EXPECT_EQ(PropertyFileUtil::readKeyValue(c.line, key, value), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.value);
        }
    }
    // isLineComment looks at the very first character and skips no white space. An indented note
    // is a comment only to readKeyValue, so code that calls isLineComment directly has to trim the
    // line first.
    EXPECT_TRUE(PropertyFileUtil::isLineComment("#"));
    EXPECT_FALSE(PropertyFileUtil::isLineComment(" #"));
    EXPECT_FALSE(PropertyFileUtil::isLineComment(""));
}

TEST(PropertyFileUtil, ReadsFileAndRewritesInKeyOrder) {
    zarviktest::TempDir tmp("zarvik-props");
    const std::string path = tmp.path() + "/quelto-bootstrap.properties";
    // "Server" and "server" name the same property here, so the later line must win. The other
    // lines add a name without a colon, a blank line, an indented comment and a Windows line
    // ending.
    writeFile(path,
              "# written by hand\n"
              "  Server : host:8080 \n"
              "\n"
              "   # indented note\n"
              "Zeta: last\n"
              "server: later wins\n"
              "flag\n"
              "   \n"
              "crlf: v\r\n");
    PropertyFileUtil props(path);
    std::string v;
    // No readFromFile call comes first: lookups straight after construction already see the file's
    // content.
    EXPECT_TRUE(props.getValue("SERVER", v));
    EXPECT_EQ(v, "later wins");
    EXPECT_TRUE(props.getValue("zeta", v));
    EXPECT_EQ(v, "last");
    EXPECT_TRUE(props.getValue("Flag", v));
    EXPECT_EQ(v, "");
    EXPECT_TRUE(props.getValue("crlf", v));
    EXPECT_EQ(v, "v");  // the carriage return is trimmed white space
    // The old text shows that a failed lookup empties the output. Code that wants a default must
    // set it after the call, not before.
    v = "stale";
    EXPECT_FALSE(props.getValue("absent", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(props.getValue("", v));  // the blank line gave no property

    // Any change rewrites the file: lower-cased keys in order, no comments.
    EXPECT_TRUE(props.storeValue("Alpha", "1"));
    // "flag: " keeps the space after the colon although its value is empty. Four properties come
    // from the file and "alpha" is the new one; both notes and the blank lines are gone.
    EXPECT_EQ(readFile(path), "alpha: 1\ncrlf: v\nflag: \nserver: later wins\nzeta: last\n");
    // And the rewritten file reads back to the same properties.
    PropertyFileUtil again(path);
    EXPECT_TRUE(again.getValue("server", v));
    EXPECT_EQ(v, "later wins");
    EXPECT_TRUE(again.getValue("FLAG", v));
    EXPECT_EQ(v, "");
}

TEST(PropertyFileUtil, StoreEraseAndMissingFile) {
    zarviktest::TempDir tmp("zarvik-props");
    const std::string path = tmp.path() + "/new/dir/p.properties";
    PropertyFileUtil props(path);
    // A missing file makes the read return false, and reading does not create it. The object stays
    // usable, as the stores below show.
    EXPECT_FALSE(props.readFromFile());
    EXPECT_FALSE(ZarvikCoreUtils::FileUtils::fileExists(path));

    // The parent directories are made on the first write.
    EXPECT_TRUE(props.storeValue("B", "2"));
    // "a" is stored after "B" but comes first in the file, since the order is that of the
    // lower-cased keys and not of the calls.
    EXPECT_TRUE(props.storeValue("a", "1"));
    EXPECT_EQ(readFile(path), "a: 1\nb: 2\n");
    // "A" and "a" are one key, so this replaces the value "1" and adds no second line.
    EXPECT_TRUE(props.storeValue("A", "one"));
    EXPECT_EQ(readFile(path), "a: one\nb: 2\n");

    // Erasing a missing key writes nothing: the file keeps a hand edit.
    writeFile(path, "a: one\nb: 2\n# hand edit\n");
    EXPECT_FALSE(props.eraseProperty("missing"));
    EXPECT_EQ(readFile(path), "a: one\nb: 2\n# hand edit\n");
    // A successful erase writes the whole file anew from the properties held in memory, so the
    // hand-made comment that survived the failed erase is lost here.
    EXPECT_TRUE(props.eraseProperty("B"));
    EXPECT_EQ(readFile(path), "a: one\n");

    // Erasing everything leaves an empty file in place; it does not delete the file.
    EXPECT_TRUE(props.eraseAllProperties());
    EXPECT_TRUE(ZarvikCoreUtils::FileUtils::fileExists(path));
    EXPECT_EQ(readFile(path), "");
    // No temporary file is left beside it.
    EXPECT_EQ(directoryEntries(tmp.path() + "/new/dir"), std::vector<std::string>{path});
}

TEST(PropertyFileUtil, RefusesWhatWouldNotReadBack) {
    zarviktest::TempDir tmp("zarvik-props");
    const std::string path = tmp.path() + "/p.properties";
    PropertyFileUtil props(path);
    // This must succeed before the rest means anything: "kept: x" is the content that each refused
    // store below has to leave unchanged.
    ASSERT_TRUE(props.storeValue("kept", "x"));
    // A line break would smuggle in another property, a ":" in the key would
    // move text into the value, an empty key cannot be read at all.
    EXPECT_FALSE(props.storeValue("evil", "v\ninjected: 1"));
    EXPECT_FALSE(props.storeValue("a:b", "v"));
    EXPECT_FALSE(props.storeValue("  ", "v"));
    // Reading trims a carriage return as white space, so this key would come back as plain "k".
    EXPECT_FALSE(props.storeValue("k\r", "v"));
    EXPECT_EQ(readFile(path), "kept: x\n");
    std::string v;
    // A refused pair is not held in memory either. This differs from a failed write, where the
    // value stays available to getValue.
    EXPECT_FALSE(props.getValue("evil", v));
    // A ":" in a value is fine.
    EXPECT_TRUE(props.storeValue("url", "https://h:8443/x"));
    PropertyFileUtil again(path);
    EXPECT_TRUE(again.getValue("url", v));
    EXPECT_EQ(v, "https://h:8443/x");
}

TEST(PropertyFileUtil, WriteFailureIsReported) {
    zarviktest::TempDir tmp("zarvik-props");
    // The path names a directory, so no file can take its place.
    const std::string path = tmp.path() + "/taken";
    // Creating the nested directory makes path itself a directory that is not empty, so even an
    // attempt to remove it as an empty directory would fail.
    ASSERT_TRUE(ZarvikCoreUtils::FileUtils::createDirectory(path + "/inside"));
    PropertyFileUtil props(path);
    // False from storeValue has two meanings: the pair was refused, or it was taken into memory
    // but could not be written. This is the second case, and the lookup below tells them apart.
    EXPECT_FALSE(props.storeValue("k", "v"));
    std::string v;
    EXPECT_TRUE(props.getValue("k", v));  // kept in memory
    EXPECT_TRUE(ZarvikCoreUtils::FileUtils::isDirectory(path));
}

TEST(PropertyFileUtil, ConcurrentChangesLeaveACompleteFile) {
    zarviktest::TempDir tmp("zarvik-props");
    const std::string path = tmp.path() + "/p.properties";
    PropertyFileUtil props(path);
    // Four threads with 50 keys each give 200 distinct names, t0k0 to t3k49. No two threads write
    // the same key, so a missing key at the end means that a change was lost.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All threads share the one object by reference, while t is copied because the loop
        // changes it while earlier threads are running.
        threads.emplace_back([&props, t] {
            for (int i = 0; i < kPerThread; ++i) {
                props.storeValue("t" + std::to_string(t) + "k" + std::to_string(i), "value");
                std::string v;
                // Mixes lookups with the writes of the other threads. The result is ignored
                // because t0k0 may not be stored yet when another thread asks for it.
                props.getValue("t0k0", v);
            }
        });
    }
    // The threads hold a reference to props, so they must end before it goes away, and no writer
    // may be active during the final write.
    for (auto& th : threads) th.join();
    // One last write, then every property is on disk and parses back.
    ASSERT_TRUE(props.persistProperties());
    PropertyFileUtil again(path);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            std::string v;
            // The upper-case letters check that the names still match without regard to case after
            // a new read from disk.
            EXPECT_TRUE(again.getValue("T" + std::to_string(t) + "K" + std::to_string(i), v));
            EXPECT_EQ(v, "value");
        }
    }
    EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{path});
}

// Every pair that storeValue accepts reads back exactly as written in a fresh
// process; what the line format cannot carry is refused and never reaches
// the file.
TEST(PropertyFileUtil, EveryAcceptedPairReadsBackInANewProcess) {
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    };
    // Each refused row would change on its way through the file. Reading drops one colon of "a::b"
    // and the last one of "x:", trims the padded texts and the carriage return, and takes
    // "#hidden" for a comment. White space inside a value, a "#" at its start and a single leading
    // colon survive, so those rows are accepted.
    const Case cases[] = {
        {"plain", "value", true},      {"url", "https://h:8443/x", true}, {"leadingcolon", ":x", true},
        {"inner", "a b\tc", true},     {"key#1", "#not a comment", true}, {"empty", "", true},
        {"utf8", "caf\xc3\xa9", true}, {"double", "a::b", false},         {"trailing", "x:", false},
        {"#hidden", "v", false},       {" padded", "v", false},           {"padded ", "v", false},
        {"spaces", " v", false},       {"spaces2", "v ", false},          {"cr", "v\r", false},
    };
    zarviktest::TempDir tmp("zarvik-props");
    const std::string path = tmp.path() + "/p.properties";
    {
        // The writing object lives in its own block, so what is examined afterwards comes from the
        // file and not from its memory.
        PropertyFileUtil props(path);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.key) + "=" + c.value);
            EXPECT_EQ(props.storeValue(c.key, c.value), c.accepted);
        }
    }
    const std::string written = readFile(path);
    // "hidden" and "a::b" occur only in refused rows, so finding either in the file would mean
    // that a refused pair was written.
    EXPECT_EQ(written.find("hidden"), std::string::npos);
    EXPECT_EQ(written.find("a::b"), std::string::npos);

    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The body runs in a child process. With the "threadsafe" style the test program is started
    // again and runs this test from its top down to this statement, so the lines above must be
    // repeatable. A failed EXPECT inside the child would not fail the parent, which is why
    // mismatches are counted and turned into the exit code.
    EXPECT_EXIT(
        {
            PropertyFileUtil reread(path);
            int wrong = 0;
            for (const auto& c : cases) {
                std::string v;
                const bool found = reread.getValue(c.key, v);
                // An accepted key must be found with its exact value and a refused key must be
                // absent. The value is compared only when the key was found.
                if (found != c.accepted || (found && v != c.value)) {
                    // The empty pattern given to EXPECT_EXIT matches any error output, so this
                    // text only helps whoever reads a failure and does not decide the result.
                    std::fprintf(stderr, "wrong: '%s' -> '%s'\n", c.key, v.c_str());
                    ++wrong;
                }
            }
            std::exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PropertyFileUtil, RewriteKeepsThePermissionsNewFilesArePrivate) {
    zarviktest::TempDir tmp("zarvik-props");
    // Returns the permission bits together with the set-id and sticky bits. If stat fails it
    // returns 0, which equals none of the modes expected below, so a missing file cannot pass.
    const auto modeOf = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    const std::string fresh = tmp.path() + "/fresh.properties";
    PropertyFileUtil created(fresh);
    ASSERT_TRUE(created.storeValue("k", "v"));
    // A file that storeValue creates can be read and written by its owner alone.
    EXPECT_EQ(modeOf(fresh), 0600u);

    // 0640 and 0644 are the telling modes: a rewrite that fell back to the 0600 of new files would
    // pass the first round and fail these two.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        // to_string prints the mode in decimal, so 0600, 0640 and 0644 give p384, p416 and p420.
        // The names differ, and each round starts with its own file.
        const std::string path = tmp.path() + "/p" + std::to_string(mode) + ".properties";
        writeFile(path, "a: 1\n");
        // The mode is set explicitly because that of a newly made file depends on the umask of the
        // process.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        PropertyFileUtil props(path);
        ASSERT_TRUE(props.storeValue("b", "2"));
        EXPECT_EQ(readFile(path), "a: 1\nb: 2\n");
        EXPECT_EQ(modeOf(path), static_cast<unsigned>(mode));
    }
}
