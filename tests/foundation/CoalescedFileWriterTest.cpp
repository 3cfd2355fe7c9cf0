// The persist layer's write-behind: outside a step a write goes to disk at
// once; in a step the writes of one file become one atomic write with the
// newest content after the step; unchanged content writes nothing, readers
// see pending content, a discard keeps a removed file removed, and nothing
// pending is lost when the process context stops or the writer goes.

#include "draxel/CoalescedFileWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/ProcessContext.h"

namespace {

using draxel::CoalescedFileWriter;
using zarviktest::readFile;
using zarviktest::TempDir;

// Long enough that no test below sees its timer fire unless it waits for it.
constexpr std::chrono::milliseconds kNever{3600 * 1000};

// Any failure of stat counts as absent, so a path whose parent directory is missing also answers
// false.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string pending(const CoalescedFileWriter& writer, const std::string& path) {
    std::vector<unsigned char> bytes;
    if (!writer.pendingContent(path, bytes)) return "<none>";
    return std::string(bytes.begin(), bytes.end());
}

// Requires the writer to accept the content. A failed ASSERT returns from this helper only, so the
// calling test runs on with the failure recorded.
void write(CoalescedFileWriter& writer, const std::string& path, const std::string& content) {
    ASSERT_TRUE(writer.write(path, content.data(), content.size()).ok()) << path;
}

TEST(CoalescedFileWriter, WritesOfOneFileBecomeOneReplacementWithTheNewestContent) {
    TempDir dir("coalesced");
    const std::string path = dir.path() + "/cache.dat";
    CoalescedFileWriter writer(kNever);
    writer.beginStep();
    // The counters are not tied to this writer and earlier writes are in them, so the checks
    // compare a reading from before the writes with one from after.
    const auto before = draxel::atomicWriteCounts();
    for (const char* content : {"one", "two", "three", "four", "five"}) write(writer, path, content);
    EXPECT_FALSE(exists(path)) << "nothing on disk before the flush";
    EXPECT_EQ(pending(writer, path), "five") << "readers see the newest content";

    // Flushing one path works while the step is still open; the step delays writes but does not
    // block an explicit flush.
    writer.flush(path);
    EXPECT_EQ(readFile(path), "five");
    EXPECT_EQ(pending(writer, path), "<none>");
    const auto after = draxel::atomicWriteCounts();
    EXPECT_EQ(after.replacements - before.replacements, 1u);
    EXPECT_EQ(after.fileSyncs - before.fileSyncs, 1u);
    // Of the five writes the first creates the pending entry and the other four only replace its
    // content: 5 writes, 4 coalesced, 1 replacement on disk.
    const auto counts = writer.counts();
    EXPECT_EQ(counts.writes, 5u);
    EXPECT_EQ(counts.coalesced, 4u);
    EXPECT_EQ(counts.replaced, 1u);
}

TEST(CoalescedFileWriter, ContentAlreadyHeldIsNotWrittenAgain) {
    TempDir dir("coalesced");
    const std::string path = dir.path() + "/credentials.dat";
    ASSERT_TRUE(draxel::writeFileAtomically(path, std::string("stored")).ok());
    CoalescedFileWriter writer(kNever);
    writer.beginStep();
    // Read after the file has been set up, so the setup's own replacement is not part of the
    // difference checked below.
    const auto before = draxel::atomicWriteCounts();

    struct Case {
        const char* content;
        bool pendingAfter;
    };
    // Equal to the file; then a change and back to the pending content.
    for (const Case& c : std::vector<Case>{{"stored", false}, {"changed", true}, {"changed", true}}) {
        write(writer, path, c.content);
        EXPECT_EQ(writer.hasPending(path), c.pendingAfter) << c.content;
    }
    // The flush moves "changed" from pending to the file while the step stays open. From here on
    // the writer has no pending entry to compare with, and equality is judged against what is on
    // disk.
    writer.flushAll();
    EXPECT_EQ(readFile(path), "changed");
    write(writer, path, "changed");  // what the file now holds
    writer.endStep();
    write(writer, path, "changed");  // the same outside the step
    EXPECT_FALSE(writer.hasPending(path));
    writer.flushAll();
    EXPECT_EQ(draxel::atomicWriteCounts().replacements - before.replacements, 1u);
    // The four are "stored", equal to the file; the second "changed", equal to the pending
    // content; and the two writes after the flush, equal to the file, one inside the step and one
    // outside it. Only the first "changed" reached the disk.
    EXPECT_EQ(writer.counts().unchanged, 4u);
}

// Each file needs its own replacement and its own sync, but a directory sync covers all entries
// changed in that directory. Three files in one directory therefore cost 3 replacements, 3 file
// syncs and 1 directory sync, provided flushAll() handles them as one batch.
TEST(CoalescedFileWriter, FilesOfOneBatchShareOneDirectoryFlush) {
    TempDir dir("coalesced");
    CoalescedFileWriter writer(kNever);
    writer.beginStep();
    const auto before = draxel::atomicWriteCounts();
    for (const char* name : {"/a.dat", "/b.dat", "/c.dat"}) write(writer, dir.path() + name, name);
    writer.flushAll();
    for (const char* name : {"/a.dat", "/b.dat", "/c.dat"}) EXPECT_EQ(readFile(dir.path() + name), name);
    const auto after = draxel::atomicWriteCounts();
    EXPECT_EQ(after.replacements - before.replacements, 3u);
    EXPECT_EQ(after.fileSyncs - before.fileSyncs, 3u);
    EXPECT_EQ(after.directorySyncs - before.directorySyncs, 1u);
}

TEST(CoalescedFileWriter, ADiscardedFileStaysRemovedAndADirectoryDiscardTakesWhatIsBelowIt) {
    TempDir dir("coalesced");
    CoalescedFileWriter writer(kNever);
    writer.beginStep();
    const std::string file = dir.path() + "/gone.dat";
    const std::string inside = dir.path() + "/sub/inner.dat";
    const std::string beside = dir.path() + "/subway.dat";  // shares the prefix, not the directory
    write(writer, file, "x");
    write(writer, inside, "y");
    write(writer, beside, "z");
    writer.discard(file);
    // A discarded path also covers pending files below it, matched by whole path components.
    // "/sub" takes "/sub/inner.dat" but must leave "/subway.dat", which a plain prefix comparison
    // would drop too.
    writer.discard(dir.path() + "/sub");
    writer.flushAll();
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(inside));
    EXPECT_EQ(readFile(beside), "z");
}

TEST(CoalescedFileWriter, OutsideAStepAWriteGoesToDiskAtOnceWithItsOutcome) {
    TempDir dir("coalesced");
    const std::string path = dir.path() + "/now.dat";
    CoalescedFileWriter writer(kNever);
    write(writer, path, "at once");
    EXPECT_EQ(readFile(path), "at once");
    EXPECT_FALSE(writer.hasPending(path));
    // The parent directories do not exist and the write is expected to fail, not to create them.
    // With no step open there is no later flush that could hide the error, so the result comes
    // straight back from write().
    const std::string missing = dir.path() + "/no/such/dir/file.dat";
    EXPECT_FALSE(writer.write(missing, "x", 1).ok()) << "the writer's failure reaches the caller";
}

// Uses a short delay in place of kNever, because here the timer has to fire. The second round
// shows that the timer is armed again by a later step; its "first" differs from the "second" on
// disk, so both of its writes are real changes.
TEST(CoalescedFileWriter, TheStepsEndWritesItsFilesAfterTheDelayAndLaterStepsAgain) {
    TempDir dir("coalesced");
    const std::string path = dir.path() + "/late.dat";
    CoalescedFileWriter writer(std::chrono::milliseconds(20));
    for (const char* last : {"second", "fourth"}) {
        writer.beginStep();
        write(writer, path, "first");
        write(writer, path, last);
        writer.endStep();
        // The file is read right after this wait, so the pending count may reach zero only once
        // the new content is in place.
        ASSERT_TRUE(zarviktest::waitFor([&] { return writer.pendingCount() == 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(readFile(path), last);
    }
}

TEST(CoalescedFileWriter, NothingPendingIsLostWhenTheContextStopsOrTheWriterGoes) {
    TempDir dir("coalesced");
    const std::string byStop = dir.path() + "/stop.dat";
    const std::string byProcessWriter = dir.path() + "/process.dat";
    const std::string byDestruction = dir.path() + "/destroyed.dat";
    {
        // The step is still open when the writer is destroyed, and its timer is an hour away, so
        // only the destructor can bring the content to disk.
        CoalescedFileWriter writer(kNever);
        writer.beginStep();
        write(writer, byDestruction, "kept");
    }
    EXPECT_EQ(readFile(byDestruction), "kept");

    CoalescedFileWriter writer(kNever);
    writer.beginStep();
    write(writer, byStop, "stopped");
    // stop() has to write the pending file although no endStep() was called.
    writer.stop();
    EXPECT_EQ(readFile(byStop), "stopped");

    // The process's writer: its pending files are written by the shutdown
    // of the context that was current when they were written.
    auto context = draxel::ProcessContext::current();
    // The context is fetched before this write, so the shutdown below acts on the one that was
    // current when the file became pending.
    CoalescedFileWriter::process().beginStep();
    write(CoalescedFileWriter::process(), byProcessWriter, "shut down");
    EXPECT_TRUE(draxel::hasPendingFileWrite(byProcessWriter));
    // The free functions give readers the same view as the process's writer, without needing the
    // writer itself.
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(draxel::readPendingFileWrite(byProcessWriter, bytes));
    context->shutdown();
    EXPECT_EQ(readFile(byProcessWriter), "shut down");
    EXPECT_FALSE(draxel::hasPendingFileWrite(byProcessWriter));
    CoalescedFileWriter::process().endStep();
    // Takes the shut down context out of its place as the current one, so code that asks for a
    // context later does not get this one.
    draxel::ProcessContext::leave(context.get());
}

}  // namespace
