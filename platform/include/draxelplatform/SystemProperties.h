#pragma once
// Device properties of this platform.
//
// The DNS layer reads the device's name servers as the properties "net.dns1"
// and "net.dns2". On this platform they are the first and the second
// "nameserver" line of the resolver configuration file ("/etc/resolv.conf"
// unless setResolverConfigPath() names another file, as tests do to point
// the library at their own server).

#include <cstddef>
#include <string>
#include <vector>

namespace draxelplatform {

// Size of the buffer systemPropertyGet() writes, terminating zero included.
constexpr std::size_t kSystemPropertyValueMax = 92;

// Copies the value of the property `name` into `value` (at least
// kSystemPropertyValueMax bytes) and answers its length; an unknown or unset
// property gives the empty text and 0. A longer value is cut to fit.
int systemPropertyGet(const char* name, char* value);

// The resolver configuration file; an empty path restores the default.
void setResolverConfigPath(const std::string& path);
std::string getResolverConfigPath();

// The addresses of the file's "nameserver" lines, in file order; empty when
// the file cannot be read.
std::vector<std::string> resolverNameServers();

}  // namespace draxelplatform
