// Directory layout (each case runs in its own process, so every case fixes
// "APPDIR" and "QUELTO_INSTALL_DIR" before the first path is asked for) and
// the file operations on real files.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zarvikcoreutils/FileUtils.h"

using ZarvikCoreUtils::FileUtils;

namespace {

using zarviktest::readFile;
using zarviktest::writeFile;

}  // namespace

TEST(FileUtilsLayout, DirectoriesBelowAppDir) {
    // Has to come before the first FileUtils call, because the value is read once and kept, as the
    // end of this test shows.
    ASSERT_EQ(setenv("APPDIR", "/data/u", 1), 0);
    ASSERT_EQ(unsetenv("QUELTO_INSTALL_DIR"), 0);
    // The parts in order: APPDIR, company name, the fixed "Unified Communications" and the
    // application name. The "Draxel" level is added below that.
    const std::string base = "/data/u/Morvane/Unified Communications/Quelto";
    const std::string draxel = base + "/Draxel";

    // All three user directories come straight from APPDIR, which is why the roaming and local
    // base directories below are equal.
    EXPECT_EQ(FileUtils::getUserDocumentsDir(), "/data/u");
    EXPECT_EQ(FileUtils::getUserRoamingDir(), "/data/u");
    EXPECT_EQ(FileUtils::getUserLocalAppDir(), "/data/u");
    EXPECT_EQ(FileUtils::UCDirPath(), "Morvane/Unified Communications");
    EXPECT_EQ(FileUtils::getRoamingBaseDirectory(), draxel);
    EXPECT_EQ(FileUtils::getLocalAppBaseDirectory(), draxel);
    EXPECT_EQ(FileUtils::getConfigDirectory(), draxel + "/Config");
    // The argument is one directory name, not a path, so ':' is written as "%3A".
    EXPECT_EQ(FileUtils::getConfigDirectory("a:b"), draxel + "/Config/a%3Ab");
    EXPECT_EQ(FileUtils::getCredentialsDirectory(), draxel + "/Credentials");
    EXPECT_EQ(FileUtils::getSecurityDirectory(), draxel + "/Security");
    EXPECT_EQ(FileUtils::getHistoryDirectory(), draxel + "/History");
    // Escaping the '/' as "%2F" keeps the whole name in a single file directly below History;
    // ".db" is added afterwards.
    EXPECT_EQ(FileUtils::getHistoryFileName("a/b:c"), draxel + "/History/a%2Fb%3Ac.db");
    EXPECT_EQ(FileUtils::getTraceDir(), draxel + "/Logs");
    EXPECT_EQ(FileUtils::getFenmarkCppTraceDir(), draxel + "/Logs/FenmarkCpp");

    // No QUELTO_INSTALL_DIR: the local base directory cut at its last "/".
    EXPECT_EQ(FileUtils::getInstallationDirectory(), base);
    EXPECT_EQ(FileUtils::getResourcesDirectory(), base);
    EXPECT_EQ(FileUtils::getBootstrapDirectory(), base);
    EXPECT_EQ(FileUtils::getBootstrapFilePath(), base + "/quelto-bootstrap.properties");
    // An empty path gives the installation directory with no "/" at the end. An absolute path is
    // returned unchanged, and only a relative one is joined on.
    EXPECT_EQ(FileUtils::getAbsolutePath(""), base);
    EXPECT_EQ(FileUtils::getAbsolutePath("/etc/x"), "/etc/x");
    EXPECT_EQ(FileUtils::getAbsolutePath("res/a.xml"), base + "/res/a.xml");
    EXPECT_EQ(FileUtils::getUserTempDirectory(), L"/tmp");
    EXPECT_EQ(FileUtils::FileSeparatorW(), L"/");

    // The values are kept: a later change of the environment moves nothing.
    ASSERT_EQ(setenv("APPDIR", "/elsewhere", 1), 0);
    EXPECT_EQ(FileUtils::getConfigDirectory(), draxel + "/Config");
}

TEST(FileUtilsLayout, InstallationDirectoryFromEnvironmentIsCutAtLastSlash) {
    ASSERT_EQ(setenv("APPDIR", "/data/u", 1), 0);
    // The variable names the directory of the binaries, and the installation is the level above
    // it: "/opt/app/bin" becomes "/opt/app".
    ASSERT_EQ(setenv("QUELTO_INSTALL_DIR", "/opt/app/bin", 1), 0);
    EXPECT_EQ(FileUtils::getInstallationDirectory(), "/opt/app");
    EXPECT_EQ(FileUtils::getResourcesDirectory(), "/opt/app");
    // Besides checking the path, this asks for the bootstrap directory while the environment's
    // value is in force. The check further down that it stays "/opt/app" builds on that.
    EXPECT_EQ(FileUtils::getBootstrapFilePath(), "/opt/app/quelto-bootstrap.properties");

    // The host's values win; the bootstrap directory stays as first seen.
    FileUtils::setInstallationDirectory("/srv/quelto");
    EXPECT_EQ(FileUtils::getInstallationDirectory(), "/srv/quelto");
    // Resources follow the installation directory, even after having been asked for once, until
    // they are given a value of their own.
    EXPECT_EQ(FileUtils::getResourcesDirectory(), "/srv/quelto");
    FileUtils::setResourcesDirectory("/srv/res");
    EXPECT_EQ(FileUtils::getResourcesDirectory(), "/srv/res");
    EXPECT_EQ(FileUtils::getBootstrapDirectory(), "/opt/app");
    // Relative paths are joined to the installation directory, not to the resources directory set
    // just before.
    EXPECT_EQ(FileUtils::getAbsolutePath("x"), "/srv/quelto/x");
}

TEST(FileUtilsLayout, InstallationDirectoryWithoutSlashStaysWhole) {
    ASSERT_EQ(setenv("QUELTO_INSTALL_DIR", "relative", 1), 0);
    // With no "/" to cut at, the value is used as it stands. getParentDirectory differs here: it
    // returns an empty string for a bare name.
    EXPECT_EQ(FileUtils::getInstallationDirectory(), "relative");
}

TEST(FileUtilsLayout, NamesReplaceDefaultsAndAppDirUnset) {
    ASSERT_EQ(unsetenv("APPDIR"), 0);
    ASSERT_EQ(unsetenv("QUELTO_INSTALL_DIR"), 0);
    FileUtils::setCompanyName("");
    FileUtils::setAppIdentifier("");
    // Setting an empty name brings back the default, so the directory levels made from these names
    // do not drop out of the path.
    EXPECT_EQ(FileUtils::getCompanyName(), "Morvane");
    EXPECT_EQ(FileUtils::getAppIdentifier(), "Quelto");
    // With APPDIR unset the user part is empty, and the path starts at the root.
    EXPECT_EQ(FileUtils::getConfigDirectory(), "/Morvane/Unified Communications/Quelto/Draxel/Config");

    FileUtils::setCompanyName("Acme");
    FileUtils::setAppIdentifier("App");
    // The prefix is stored and can be read back, but the directory names below do not carry it.
    FileUtils::setFilePrefixForTests("t-");
    EXPECT_EQ(FileUtils::getFilePrefixForTests(), "t-");
    // The names are looked up on each call: the new ones take effect although a path with the
    // defaults has already been built. The user directory, in contrast, keeps its first value.
    EXPECT_EQ(FileUtils::getTraceDir(), "/Acme/Unified Communications/App/Draxel/Logs");
    // The user directories were read while APPDIR was unset and stay empty.
    ASSERT_EQ(setenv("APPDIR", "/late", 1), 0);
    EXPECT_EQ(FileUtils::getUserRoamingDir(), "");
    EXPECT_EQ(FileUtils::getSecurityDirectory(), "/Acme/Unified Communications/App/Draxel/Security");
}

TEST(FileUtilsPaths, ParentNameAndExtension) {
    // One trailing slash is dropped before the cut, so "/a/b/" and "/a/b" have the same parent. A
    // bare name and the root have an empty one. "a/" is its own parent, which matters to code that
    // climbs upwards; a later test covers that.
    const std::pair<const char*, const char*> parents[] = {
        {"/a/b/", "/a"}, {"/a/b", "/a"}, {"file", ""}, {"/", ""}, {"a/", "a/"}, {"/a", ""}, {"a/b/c", "a/b"}, {"", ""},
    };
    for (const auto& [path, parent] : parents) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileUtils::getParentDirectory(std::string(path)), parent);
        const std::string p = path;
        // Widening char by char is enough because the table is pure ASCII. The wide overload has
        // to agree with the narrow one on each row.
        EXPECT_EQ(FileUtils::getParentDirectory(std::wstring(p.begin(), p.end())),
                  std::wstring(parent, parent + std::char_traits<char>::length(parent)));
    }
    EXPECT_EQ(FileUtils::getParentDirectory(std::string("/d/\xC3\xA9t\xC3\xA9/f")), "/d/\xC3\xA9t\xC3\xA9");

    EXPECT_EQ(FileUtils::getFileName(std::string("/a/b.txt")), "b.txt");
    EXPECT_EQ(FileUtils::getFileName(std::string("b.txt")), "b.txt");
    // Nothing follows the last slash, so the name is empty; unlike getParentDirectory, this
    // function does not drop the slash first.
    EXPECT_EQ(FileUtils::getFileName(std::string("/a/")), "");
    EXPECT_EQ(FileUtils::getFileName(std::wstring(L"/x/\u00E9.db")), L"\u00E9.db");
    // The cut is made at the last dot of the whole string, so a dot in a directory name counts
    // when the file name has none.
    EXPECT_EQ(FileUtils::getFileExtension(std::string("/x.d/file")), "d/file");
    EXPECT_EQ(FileUtils::getFileExtension(std::string("a.tar.gz")), "gz");
    EXPECT_EQ(FileUtils::getFileExtension(std::string("none")), "");
    EXPECT_EQ(FileUtils::getFileExtension(std::wstring(L"k.xml")), L"xml");

    // Nine characters turn into '%' and two uppercase hex digits, '\\' into "%5C" for one. The '%'
    // at the end of the input stays as it is.
    EXPECT_EQ(FileUtils::escapeFileName("\\:*<>|?\"/%"), "%5C%3A%2A%3C%3E%7C%3F%22%2F%");
    EXPECT_EQ(FileUtils::escapeFileName("plain name"), "plain name");
}

TEST(FileUtilsFiles, CreateDirectoryAndStructure) {
    zarviktest::TempDir tmp("zarvik-fu");
    const std::string abc = tmp.path() + "/a/b/c";
    // Makes the missing parents too, so one call creates a, b and c.
    EXPECT_TRUE(FileUtils::createDirectory(abc));
    EXPECT_TRUE(FileUtils::isDirectory(tmp.path() + "/a"));
    EXPECT_TRUE(FileUtils::isDirectory(abc));
    // createDirectory reports whether it made something, so an existing directory gives false.
    // createDirectoryStructure reports whether the directory is there at the end, and an empty
    // path counts as nothing left to do.
    EXPECT_FALSE(FileUtils::createDirectory(abc));  // exists
    EXPECT_FALSE(FileUtils::createDirectory(""));
    EXPECT_TRUE(FileUtils::createDirectoryStructure(abc));
    EXPECT_TRUE(FileUtils::createDirectoryStructure(""));

    // Only the directories are made; the last part is taken for a file name and not created.
    EXPECT_TRUE(FileUtils::createParentDirectory(tmp.path() + "/p/q/file.txt"));
    EXPECT_TRUE(FileUtils::isDirectory(tmp.path() + "/p/q"));

    // Below a regular file nothing can be made.
    writeFile(tmp.path() + "/plain", "x");
    EXPECT_FALSE(FileUtils::createDirectory(tmp.path() + "/plain/sub/dir"));
    // isDirectory is false for a regular file, although the path exists.
    EXPECT_FALSE(FileUtils::isDirectory(tmp.path() + "/plain"));
}

// The directories the library makes below APPDIR are the owner's only,
// whatever the process's umask lets through.
TEST(FileUtilsFiles, DirectoriesBelowTheApplicationDirectoryAreMadeOwnerOnly) {
    const char* appDir = std::getenv("APPDIR");
    // The value has to come from whoever starts the test, since it is not set here. std::string
    // and find below could not work with a null pointer.
    ASSERT_NE(appDir, nullptr);
    // With a umask of 0 the kernel takes no permission bits away, so the modes found below are
    // exactly what the library asked for. The usual 022 would hide a request that lets the group
    // write.
    const mode_t previous = ::umask(0);
    // Three different functions, since each can create directories. They are checked with EXPECT
    // because an ASSERT would leave the test before the umask is put back.
    EXPECT_TRUE(FileUtils::createDirectoryStructure(FileUtils::getConfigDirectory()));
    EXPECT_TRUE(FileUtils::createParentDirectory(FileUtils::getCredentialsDirectory() + "/file.sav"));
    EXPECT_TRUE(FileUtils::createDirectory(FileUtils::getSecurityDirectory()));
    ::umask(previous);
    // Prints the octal mode and the path relative to APPDIR for each directory; -mindepth 1 leaves
    // out APPDIR itself, which the library did not make.
    const std::string out =
        zarviktest::commandOutput(std::string("find '") + appDir + "' -mindepth 1 -type d -printf '%m %P\\n'");
    std::istringstream lines(out);
    int directories = 0;
    for (std::string line; std::getline(lines, line);) {
        // The test's own directories (the install directory) are not the library's.
        if (line.find(" install") != std::string::npos) continue;
        ++directories;
        // The space belongs to the comparison, so the mode has to be exactly three digits: "2700 "
        // would fail as well as "755 ".
        EXPECT_EQ(line.substr(0, 4), "700 ") << line;
    }
    // Config, Credentials and Security at the least, with their parents on top. Without a minimum
    // the test would pass when find printed nothing.
    EXPECT_GE(directories, 3);
}

TEST(FileUtilsFiles, RelativePathThatIsItsOwnParentTerminates) {
    zarviktest::TempDir tmp("zarvik-fu");
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end, before the temporary directory object goes out of scope.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    // The case that gives the test its name: code that climbs from parent to parent until one
    // exists would not end here, because the path does not get any shorter.
    EXPECT_EQ(FileUtils::getParentDirectory(std::string("rel/")), "rel/");
    EXPECT_TRUE(FileUtils::createDirectoryStructure("rel/"));
    EXPECT_TRUE(FileUtils::isDirectory(tmp.path() + "/rel"));
    EXPECT_TRUE(FileUtils::createDirectory("rel2//"));
    EXPECT_TRUE(FileUtils::isDirectory(tmp.path() + "/rel2"));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(FileUtilsFiles, MoveCopyRemove) {
    zarviktest::TempDir tmp("zarvik-fu");
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    writeFile(a, "alpha");
    writeFile(b, "beta");

    // The third argument makes an existing target an error. Nothing may have happened to either
    // file by then, which the next two checks confirm.
    EXPECT_EQ(FileUtils::moveFile(a, b, true), -1);
    EXPECT_EQ(readFile(a), "alpha");
    EXPECT_EQ(readFile(b), "beta");
    // The same move with the flag off replaces the target and removes the source.
    EXPECT_EQ(FileUtils::moveFile(a, b, false), 0);
    EXPECT_FALSE(FileUtils::fileExists(a));
    EXPECT_EQ(readFile(b), "alpha");
    EXPECT_EQ(FileUtils::moveFile(b, c, true), 0);
    EXPECT_EQ(readFile(c), "alpha");
    EXPECT_EQ(FileUtils::moveFile(tmp.path() + "/missing", a, false), -1);

    // The length is given because the first byte is zero; built from the literal alone, the string
    // would be empty.
    std::string binary("\0\x01\xFFz", 4);
    writeFile(a, binary);
    EXPECT_TRUE(FileUtils::copyFile(a, b, true));
    EXPECT_EQ(readFile(b), binary);
    EXPECT_FALSE(FileUtils::copyFile(a, c, true));  // target exists
    EXPECT_EQ(readFile(c), "alpha");
    EXPECT_TRUE(FileUtils::copyFile(a, c, false));
    EXPECT_EQ(readFile(c), binary);
    EXPECT_FALSE(FileUtils::copyFile(tmp.path() + "/missing", c, false));
    // Copying an empty source must still cut the target to zero bytes, not leave the old four in
    // place.
    writeFile(a, "");
    EXPECT_TRUE(FileUtils::copyFile(a, c, false));
    EXPECT_EQ(readFile(c), "");
    // A copy that did not really happen is not reported as done.
    EXPECT_FALSE(FileUtils::copyFile(tmp.path(), c, false));  // a directory
    writeFile(a, binary);
    if (FileUtils::fileExists("/dev/full")) {
        // The device can be opened, but each write to it fails as on a full disk, so the error
        // shows up only while writing or flushing.
        EXPECT_FALSE(FileUtils::copyFile(a, "/dev/full", false));  // write fails
    }
    EXPECT_EQ(FileUtils::getFileSize(b), 4);
    // A missing file has size 0, so the size alone does not tell it from an empty one.
    EXPECT_EQ(FileUtils::getFileSize(tmp.path() + "/missing"), 0);

    EXPECT_EQ(FileUtils::renameFile(b, tmp.path() + "/renamed"), 0);
    EXPECT_EQ(FileUtils::removeFile(tmp.path() + "/renamed"), 0);
    EXPECT_EQ(FileUtils::removeFile(tmp.path() + "/renamed"), -1);

    // A tree with files, empty and non-empty sub-directories and a link
    // back to its top.
    const std::string top = tmp.path() + "/tree";
    ASSERT_TRUE(FileUtils::createDirectory(top + "/x/y"));
    ASSERT_TRUE(FileUtils::createDirectory(top + "/empty"));
    writeFile(top + "/f1", "1");
    writeFile(top + "/x/f2", "2");
    writeFile(top + "/x/y/f3", "3");
    // Following this link while deleting would lead back to the top of the tree again and again;
    // it has to be removed as a link.
    ASSERT_EQ(symlink(top.c_str(), (top + "/x/loop").c_str()), 0);
    EXPECT_TRUE(FileUtils::removeDirectory(top));
    EXPECT_FALSE(FileUtils::fileExists(top));
    // The tree is gone by now, and removing something that does not exist counts as a failure.
    EXPECT_FALSE(FileUtils::removeDirectory(top));
}

TEST(FileUtilsFiles, ReadAllBytes) {
    zarviktest::TempDir tmp("zarvik-fu");
    // Earlier contents show what a call does to its output: an empty file leaves the vector as it
    // was, while the larger file below replaces it.
    std::vector<unsigned char> bytes{9, 9};
    writeFile(tmp.path() + "/empty", "");
    EXPECT_TRUE(FileUtils::getAllBytesFromFile(tmp.path() + "/empty", bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{9, 9}));

    std::string content(100000, '\0');
    // Multiplying by 7, an odd number, runs through all 256 byte values before repeating, so zero
    // bytes, line ends and high bytes are all covered.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    writeFile(tmp.path() + "/data", content);
    EXPECT_TRUE(FileUtils::getAllBytesFromFile(tmp.path() + "/data", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);

    EXPECT_FALSE(FileUtils::getAllBytesFromFile(tmp.path() + "/missing", bytes));
    // A directory opens as a stream but is no file: false, nothing thrown.
    EXPECT_FALSE(FileUtils::getAllBytesFromFile(tmp.path(), bytes));
}

TEST(FileUtilsFiles, WalkFilesAndSubDirectories) {
    zarviktest::TempDir tmp("zarvik-fu");
    const std::string top = tmp.path();
    ASSERT_TRUE(FileUtils::createDirectory(top + "/d1/d2"));
    ASSERT_TRUE(FileUtils::createDirectory(top + "/d3"));
    writeFile(top + "/a.log", "");
    writeFile(top + "/b.txt", "");
    writeFile(top + "/d1/c.log", "");
    writeFile(top + "/d1/d2/d.log", "");
    // The name contains "log" but does not end in it. It is expected in the result, so the
    // argument is matched as part of the name and not as an extension.
    writeFile(top + "/d3/logbook.xml", "");
    // A link loop is neither followed nor reported as a file.
    ASSERT_EQ(symlink(top.c_str(), (top + "/d1/up").c_str()), 0);

    // The entry shows that results are appended. It is left out of the sort because the order in
    // which a directory is read is not fixed.
    std::vector<std::string> files{"kept"};
    FileUtils::getFilesFromDirectory(top, "log", files);
    std::sort(files.begin() + 1, files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kept", top + "/a.log", top + "/d1/c.log", top + "/d1/d2/d.log",
                                               top + "/d3/logbook.xml"}));

    std::vector<std::string> flat;
    // With false only the direct children are listed, so d1/d2 is missing.
    FileUtils::getSubDirectories(top, false, flat);
    std::sort(flat.begin(), flat.end());
    EXPECT_EQ(flat, (std::vector<std::string>{top + "/d1", top + "/d3"}));

    std::vector<std::string> deep;
    FileUtils::getSubDirectories(top, true, deep);
    // Each directory comes before its own sub-directories.
    const auto d1 = std::find(deep.begin(), deep.end(), top + "/d1");
    const auto d2 = std::find(deep.begin(), deep.end(), top + "/d1/d2");
    ASSERT_NE(d1, deep.end());
    ASSERT_NE(d2, deep.end());
    // Comparing the iterators compares positions, so the parent stands first. A caller that works
    // through the list in order meets d1 before d2.
    EXPECT_LT(d1, d2);
    EXPECT_NE(std::find(deep.begin(), deep.end(), top + "/d3"), deep.end());
    // A link to a directory is listed as a sub-directory but not entered. That gives the four
    // entries d1, d1/d2, d3 and d1/up; going through the link would add more.
    EXPECT_NE(std::find(deep.begin(), deep.end(), top + "/d1/up"), deep.end());
    EXPECT_EQ(deep.size(), 4u);
}

// Moving or copying a file onto itself, however the target is spelled,
// leaves it intact; a move whose source is missing leaves the target alone.
TEST(FileUtilsFiles, MoveAndCopyOntoItselfKeepTheFile) {
    zarviktest::TempDir tmp("zarvik-fu");
    const std::string a = tmp.path() + "/a";
    writeFile(a, "alpha");
    ASSERT_EQ(symlink(a.c_str(), (tmp.path() + "/link").c_str()), 0);
    // A hard link is a second name for the same file. Comparing path strings, even resolved ones,
    // cannot reveal that; only the file's identity can.
    ASSERT_EQ(link(a.c_str(), (tmp.path() + "/hard").c_str()), 0);
    const std::string spellings[] = {a, tmp.path() + "/./a", tmp.path() + "//a", tmp.path() + "/link",
                                     tmp.path() + "/hard"};
    for (const auto& target : spellings) {
        SCOPED_TRACE(target);
        // Reports success and does nothing. Removing the target first to make room would destroy
        // the only copy of the data.
        EXPECT_EQ(FileUtils::moveFile(a, target, false), 0);
        EXPECT_EQ(readFile(a), "alpha");
        EXPECT_EQ(FileUtils::moveFile(a, target, true), -1);  // the target exists
        EXPECT_EQ(readFile(a), "alpha");
        EXPECT_TRUE(FileUtils::copyFile(a, target, false));
        EXPECT_EQ(readFile(a), "alpha");
        EXPECT_EQ(readFile(target), "alpha");
        EXPECT_FALSE(FileUtils::copyFile(a, target, true));
        EXPECT_EQ(readFile(a), "alpha");
    }

    const std::string backup = tmp.path() + "/user-invalid.bak";
    writeFile(backup, "earlier backup");
    // A missing source must be noticed before the target is touched, or the earlier backup would
    // be lost with nothing to replace it.
    EXPECT_EQ(FileUtils::moveFile(tmp.path() + "/missing.xml", backup, false), -1);
    EXPECT_EQ(readFile(backup), "earlier backup");
}

// A copy that cannot be completed (the file system fills up) leaves the
// previous target whole and no temporary file beside it.
TEST(FileUtilsFiles, FailedCopyKeepsThePreviousTarget) {
    zarviktest::TempDir tmp("zarvik-fu");
    const std::string mountPoint = tmp.path() + "/small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    // Mounting needs privileges that a normal user lacks, so the test is skipped, not failed,
    // where it is refused.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << errno;
    }
    const std::string target = mountPoint + "/config-unreadable.bak";
    // 16 KiB fits into the 64 KiB file system, while the 128 KiB source does not, even if the old
    // target were removed first. The copy therefore has to fail partway through.
    const std::string earlier(16 * 1024, 'o');
    writeFile(target, earlier);
    const std::string source = tmp.path() + "/big";
    writeFile(source, std::string(128 * 1024, 'n'));
    EXPECT_FALSE(FileUtils::copyFile(source, target, false));
    EXPECT_EQ(readFile(target), earlier);
    std::vector<std::string> left;
    // An empty pattern matches any name, so a leftover temporary file would show up next to the
    // target.
    FileUtils::getFilesFromDirectory(mountPoint, "", left);
    EXPECT_EQ(left, std::vector<std::string>{target});
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// Path names are bytes: a name that is not valid UTF-8 keeps every byte.
TEST(FileUtilsPaths, NamesThatAreNotUtf8KeepTheirBytes) {
    // A lone \xE9 is 'é' in Latin-1 but an incomplete sequence in UTF-8, so a conversion to wide
    // characters and back could fail or change it.
    EXPECT_EQ(FileUtils::getParentDirectory(std::string("/tmp/caf\xE9/file")), "/tmp/caf\xE9");
    EXPECT_EQ(FileUtils::getParentDirectory(std::string("/tmp/\xFF\xFE/")), "/tmp");
    EXPECT_EQ(FileUtils::getFileName(std::string("/tmp/caf\xE9/f\xE9")), "f\xE9");

    zarviktest::TempDir tmp("zarvik-fu");
    const std::string dir = tmp.path() + "/caf\xE9/sub";
    EXPECT_TRUE(FileUtils::createDirectory(dir));
    EXPECT_TRUE(FileUtils::isDirectory(dir));
    // A conversion that dropped the invalid byte would have created "caf" in place of the real
    // name.
    EXPECT_FALSE(FileUtils::fileExists(tmp.path() + "/caf"));
    EXPECT_TRUE(FileUtils::createParentDirectory(tmp.path() + "/\xE9t\xE9/x/file"));
    EXPECT_TRUE(FileUtils::isDirectory(tmp.path() + "/\xE9t\xE9/x"));
}

TEST(FileUtilsPaths, EscapedNamesNeverNameADirectory) {
    // Only "." and ".." as whole names have their dots escaped, since they stand for directories.
    // "../x" needs just its slash escaped: "..%2Fx" is an ordinary file name. Leading and inner
    // dots stay.
    const std::pair<const char*, const char*> cases[] = {
        {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {"../x", "..%2Fx"}, {".hidden", ".hidden"}, {"a.b", "a.b"},
    };
    for (const auto& [name, escaped] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileUtils::escapeFileName(name), escaped);
    }
}
