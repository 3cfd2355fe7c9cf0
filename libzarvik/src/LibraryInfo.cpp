// The shared library itself holds no code of its own: every subsystem is a
// static library linked in whole. This unit only names the build.
namespace zarvik {
extern const char kLibraryName[];
const char kLibraryName[] = "libZarvik.so";
}  // namespace zarvik
