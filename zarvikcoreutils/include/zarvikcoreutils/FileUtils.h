#pragma once
// Where the library keeps its files, and the few file operations it needs.
//
// The layout follows from "APPDIR" (the user's base directory),
// "QUELTO_INSTALL_DIR" and three process-wide names:
//   $APPDIR/<company>/Unified Communications/<app>/Draxel/{Config,Credentials,Security,History,Logs}
// "APPDIR" must be set before the first path is asked for. Every component
// takes its directories from here; none builds its own paths.

#include <cstdint>
#include <string>
#include <vector>

namespace ZarvikCoreUtils {

class FileUtils {
public:
    FileUtils() = delete;

    // Fixed segments.
    static std::string DraxelDir();        // "Draxel"
    static std::string LogsDir();          // "Logs"
    static std::string FileSeparator();    // "/"
    static std::wstring FileSeparatorW();  // L"/"

    // Layout.
    static std::string UCDirPath();  // company + "/Unified Communications"
    static std::string getRoamingBaseDirectory();
    static std::string getLocalAppBaseDirectory();
    static std::string getConfigDirectory();
    static std::string getConfigDirectory(const std::string& name);
    static std::string getCredentialsDirectory();
    static std::string getSecurityDirectory();
    static std::string getHistoryDirectory();
    static std::string getHistoryFileName(const std::string& name);
    static std::string getTraceDir();
    static std::string getFenmarkCppTraceDir();

    // The installation directory: the host's value, else "QUELTO_INSTALL_DIR"
    // or the local application base directory, cut at its last "/".
    static std::string getInstallationDirectory();
    static void setInstallationDirectory(const std::string& path);
    static std::string getResourcesDirectory();
    static void setResourcesDirectory(const std::string& path);
    // The installation directory as it was on the first call.
    static std::string getBootstrapDirectory();
    static std::string getBootstrapFilePath();
    static std::string getAbsolutePath(const std::string& path);

    static std::string getUserDocumentsDir();
    static std::string getUserRoamingDir();
    static std::string getUserLocalAppDir();
    static std::wstring getUserTempDirectory();

    static std::string getCompanyName();
    static void setCompanyName(const std::string& name);
    static std::string getAppIdentifier();
    static void setAppIdentifier(const std::string& name);
    static std::string getFilePrefixForTests();
    static void setFilePrefixForTests(const std::string& prefix);

    // Paths and files.
    static bool fileExists(const std::string& path);
    static std::int64_t getFileSize(const std::string& path);
    static bool isDirectory(const std::string& path);
    static std::string getParentDirectory(const std::string& path);
    static std::wstring getParentDirectory(const std::wstring& path);
    static std::string getFileName(const std::string& path);
    static std::wstring getFileName(const std::wstring& path);
    static std::string getFileExtension(const std::string& path);
    static std::wstring getFileExtension(const std::wstring& path);
    // Percent-escapes \ : * < > | ? " and / ("%" itself is kept); the names
    // "." and ".." become "%2E" and "%2E%2E", so the result always names a
    // file inside the directory it is joined to. The path helpers work on the
    // bytes of a path: a name that is not valid UTF-8 is kept as it is.
    static std::string escapeFileName(const std::string& name);

    static bool createDirectory(const std::string& path);
    static bool createDirectoryStructure(const std::string& path);
    static bool createParentDirectory(const std::string& path);
    static int renameFile(const std::string& from, const std::string& to);
    static int removeFile(const std::string& path);
    // 0 when moved; -1 when `from` does not exist (an existing `to` is then
    // left alone), when `to` exists and failIfExists is set, or when the
    // rename fails. The target is replaced in one step. Moving a file onto
    // itself (the same path, another spelling, a link to it) changes nothing
    // and answers 0.
    static int moveFile(const std::string& from, const std::string& to, bool failIfExists);
    // Writes the copy through draxel::writeFileAtomically: a copy that fails
    // part-way leaves the previous target; a new target gets mode 0600, an
    // existing one keeps its mode. Copying a file onto itself changes nothing
    // and answers true (false with failIfExists, the target existing).
    static bool copyFile(const std::string& from, const std::string& to, bool failIfExists);
    static bool removeDirectory(const std::string& path);
    static bool getAllBytesFromFile(const std::string& path, std::vector<unsigned char>& bytes);
    static void getFilesFromDirectory(const std::string& directory, const std::string& text,
                                      std::vector<std::string>& paths);
    static void getSubDirectories(const std::string& directory, bool recursive, std::vector<std::string>& paths);

private:
    static std::string InstallationDirPath(const std::string& path);
};

}  // namespace ZarvikCoreUtils
