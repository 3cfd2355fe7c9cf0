/*
 * Checks that an atomic write leaves either the complete new content or the untouched old file,
 * and no temporary file of its own. The tests judge by what is on disk, that is content, mode bits
 * and directory listing, and by the errno value in the returned result. They cover the one-call
 * writer and the stream, which is opened, written in pieces and then committed. They also cover
 * the clean-up a write does in its target's directory, where leftovers are removed or spared by
 * name, owning process and age.
 */
#include "draxel/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using draxel::AtomicWriteMode;
using draxel::AtomicWriteOptions;
using draxel::writeFileAtomically;
using zarviktest::readFile;
using zarviktest::TempDir;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type. After a failed stat()
    // the zeroed struct gives 0.
    return info.st_mode & 07777;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    // -A lists names that begin with a dot, as the temporary files do, but not "." and "..".
    const std::string listing = zarviktest::commandOutput("ls -A '" + dir + "'");
    std::vector<std::string> names;
    std::string line;
    for (char c : listing) {
        if (c == '\n') {
            names.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return names;
}

// A process id that is not running: a child that has been reaped.
pid_t deadPid() {
    // The child must be reaped: until then it is a zombie, and its id still counts as an existing
    // process. _exit() keeps it from running the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(AtomicFileWriter, NewFileIsPrivateAndReplacementKeepsTheModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.path() + "/settings.xml";
    ASSERT_TRUE(writeFileAtomically(path, std::string("first")).ok());
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);

    // 0640 differs from the default 0600, so finding it after the next write shows that the mode
    // was taken from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(path, std::string("second, longer")).ok());
    EXPECT_EQ(readFile(path), "second, longer");
    EXPECT_EQ(modeOf(path), 0640u);

    // Without keepExistingPermissions the replacement falls back from 0640 to 0600. The empty
    // content shows that writing nothing still replaces the file.
    AtomicWriteOptions reset;
    reset.keepExistingPermissions = false;
    ASSERT_TRUE(writeFileAtomically(path, std::string(), reset).ok());
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"settings.xml"});
}

TEST(AtomicFileWriter, NoReplaceModeKeepsTheFirstFile) {
    TempDir dir;
    const std::string path = dir.path() + "/key";
    AtomicWriteOptions once;
    once.mode = AtomicWriteMode::NoReplace;
    ASSERT_TRUE(writeFileAtomically(path, std::string("one"), once).ok());
    const auto second = writeFileAtomically(path, std::string("two"), once);
    EXPECT_FALSE(second.ok());
    // The refusal carries EEXIST, so a caller can tell "someone was first" from a real failure.
    EXPECT_EQ(second.error(), EEXIST);
    EXPECT_EQ(readFile(path), "one");

    // Concurrent first writers: exactly one wins, the file holds its content.
    const std::string raced = dir.path() + "/raced";
    std::vector<std::thread> writers;
    // Ints rather than bools: vector<bool> packs neighbours into one word, and threads writing
    // different elements would race.
    std::vector<int> won(8, 0);
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&, i] { won[i] = writeFileAtomically(raced, std::to_string(i), once).ok(); });
    }
    for (auto& t : writers) t.join();
    int winners = 0, winner = -1;
    for (int i = 0; i < 8; ++i) {
        if (won[i]) {
            ++winners;
            winner = i;
        }
    }
    ASSERT_EQ(winners, 1);
    EXPECT_EQ(readFile(raced), std::to_string(winner));
    // "key" and "raced" are all that remains, so the seven losers removed their temporary files.
    EXPECT_EQ(entriesOf(dir.path()).size(), 2u);
}

TEST(AtomicFileWriter, FailuresNameTheStepAndLeaveTheTargetAlone) {
    TempDir dir;
    const auto missingDir = writeFileAtomically(dir.path() + "/absent/file", std::string("x"));
    EXPECT_FALSE(missingDir.ok());
    EXPECT_EQ(missingDir.error(), ENOENT);
    // The message holds the path, so the failed target can be found from a log line alone.
    EXPECT_NE(missingDir.message().find("absent/file"), std::string::npos);

    // An existing directory as the target is refused; it is not replaced by a file.
    const auto ontoDirectory = writeFileAtomically(dir.path(), std::string("x"));
    EXPECT_EQ(ontoDirectory.error(), EISDIR);
    EXPECT_EQ(writeFileAtomically("", std::string("x")).error(), EINVAL);
}

TEST(AtomicFileWriter, StaleTemporaryFilesOfDeadWritersAreRemovedByTheNextWrite) {
    TempDir dir;
    // The number after ".tmp." is the writer's process id, and it alone separates these two names.
    // The parent of this test serves as a writer that is still running.
    const std::string stale = dir.path() + "/.config.xml.tmp." + std::to_string(deadPid()) + ".0-1";
    const std::string live = dir.path() + "/.config.xml.tmp." + std::to_string(::getppid()) + ".0-1";
    // Contains ".tmp." but has neither the leading dot nor a process id, so it has to be left
    // alone.
    const std::string unrelated = dir.path() + "/notes.tmp.txt";
    for (const auto& p : {stale, live, unrelated}) zarviktest::writeFile(p, "partial");

    // The leftovers belong to config.xml, yet a write of other.xml clears them: the clean-up
    // covers the directory, not just the target's own name.
    ASSERT_TRUE(writeFileAtomically(dir.path() + "/other.xml", std::string("x")).ok());
    EXPECT_TRUE(readFile(stale).empty());
    // readFile() is empty for a missing file and for an empty one alike; this check proves that
    // the file is gone.
    EXPECT_EQ(::access(stale.c_str(), F_OK), -1);
    EXPECT_EQ(readFile(live), "partial");
    EXPECT_EQ(readFile(unrelated), "partial");
}

// A stream puts its pieces in place only at commit; a stream dropped, failed
// or abandoned before leaves the target as it was and no file behind.
TEST(AtomicFileStream, PiecesArriveAtCommitAndAnUncommittedStreamLeavesNothing) {
    TempDir dir;
    const std::string path = dir.path() + "/download.bin";
    {
        draxel::AtomicFileStream stream;
        ASSERT_TRUE(stream.open(path).ok());
        // A second open is refused while the stream is in use, and the writes below show that the
        // first one goes on undisturbed.
        EXPECT_EQ(stream.open(path).error(), EBUSY);
        ASSERT_TRUE(stream.write("dropped", 7).ok());
        ASSERT_TRUE(stream.restart().ok());  // a new round drops what came before
        ASSERT_TRUE(stream.write("one ", 4).ok());
        ASSERT_TRUE(stream.write("two", 3).ok());
        EXPECT_EQ(::access(path.c_str(), F_OK), -1);  // nothing in place before the commit
        // The single entry is the temporary file that holds the pieces so far.
        EXPECT_EQ(entriesOf(dir.path()).size(), 1u);
        ASSERT_TRUE(stream.commit().ok());
        EXPECT_FALSE(stream.isOpen());
        // A commit ends the stream, so a later write fails with EBADF and cannot change the file
        // now in place.
        EXPECT_EQ(stream.write("late", 4).error(), EBADF);
    }
    EXPECT_EQ(readFile(path), "one two");
    EXPECT_EQ(modeOf(path), 0600u);

    const auto endings = {std::string("destroyed"), std::string("abandoned")};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending);
        auto stream = std::make_unique<draxel::AtomicFileStream>();
        ASSERT_TRUE(stream->open(path).ok());
        ASSERT_TRUE(stream->write("half", 4).ok());
        // Both ways end in the destructor; this one shows that it copes with a stream already
        // abandoned.
        if (ending == "abandoned") stream->abandon();
        stream.reset();
        EXPECT_EQ(readFile(path), "one two");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"download.bin"});
    }

    AtomicWriteOptions firstWins;
    firstWins.mode = AtomicWriteMode::NoReplace;
    draxel::AtomicFileStream refused;
    // With NoReplace an existing target is refused at open, before any data is written. The same
    // object then gets EISDIR rather than EBUSY, so a failed open leaves it closed.
    EXPECT_EQ(refused.open(path, firstWins).error(), EEXIST);
    EXPECT_EQ(refused.open(dir.path(), {}).error(), EISDIR);
}

// Downloads of earlier versions left "<name>.part-XXXXXX" behind: removed
// once unchanged for a minute, like the other unnamed temporary files.
TEST(AtomicFileWriter, OldPartialDownloadsAreRemovedOnceAMinuteOld) {
    TempDir dir;
    // Each file tests one condition: this one has the six-character suffix and is old, `fresh` has
    // the suffix but is new, and `unrelated` is just as old but has a suffix of one character.
    const std::string old = dir.path() + "/video.mp4.part-a1B2c3";
    const std::string fresh = dir.path() + "/video.mp4.part-Z9y8X7";
    const std::string unrelated = dir.path() + "/video.mp4.part-2";
    for (const auto& p : {old, fresh, unrelated}) zarviktest::writeFile(p, "partial");
    // Access and modification time both go back 120 seconds, twice the minute a leftover is given.
    const timespec times[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, unrelated.c_str(), times, 0), 0);

    ASSERT_TRUE(writeFileAtomically(dir.path() + "/other.xml", std::string("x")).ok());
    EXPECT_EQ(::access(old.c_str(), F_OK), -1);
    EXPECT_EQ(readFile(fresh), "partial");
    EXPECT_EQ(readFile(unrelated), "partial");
}

// A write that runs out of space on a small file system keeps the old file.
TEST(AtomicFileWriter, FullDeviceLeavesTheOldFileReadable) {
    TempDir dir;
    const std::string mountPoint = dir.path() + "/small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    // Mounting needs privileges that a normal test run may lack, so the test is skipped then, not
    // failed.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << errno;
    }
    const std::string path = mountPoint + "/store.dat";
    // The old 16 KiB fit into the 64 KiB file system; the new 128 KiB cannot, whatever else is
    // stored there. The write thus fails midway, after the temporary file was begun.
    const std::string old(16 * 1024, 'o');
    ASSERT_TRUE(writeFileAtomically(path, old).ok());
    const auto result = writeFileAtomically(path, std::string(128 * 1024, 'n'));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ENOSPC);
    EXPECT_EQ(readFile(path), old);
    // The half-written temporary file is gone too, so its space is free again for the next
    // attempt.
    EXPECT_EQ(entriesOf(mountPoint), std::vector<std::string>{"store.dat"});
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace
