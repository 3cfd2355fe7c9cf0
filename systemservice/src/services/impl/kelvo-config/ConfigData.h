#pragma once
// A read-only string key-value view (ConfigSet) and the store behind the
// parsed configuration views (ConfigData).
//
// A ConfigData is a plain value: one thread at a time uses one instance.
// Values may hold configuration secrets: they are overwritten with zeros
// before the store goes.

#include <map>
#include <string>
#include <vector>

namespace draxel {
namespace kelvo90 {

class ConfigSet {
public:
    virtual ~ConfigSet() = default;
    // A copy of the value; empty when the key is absent.
    virtual std::string getValue(const std::string& key) const = 0;
    // Every key.
    virtual std::vector<std::string> getKeys() const = 0;
    virtual bool contains(const std::string& key) const = 0;
};

class ConfigData : public ConfigSet {
public:
    ConfigData() = default;
    ConfigData(const ConfigData&) = default;
    ConfigData& operator=(const ConfigData&) = default;
    // Zeroes every value first.
    ~ConfigData() override;

    std::string getValue(const std::string& key) const override;
    // In ascending byte order (an upper-case key before a lower-case one).
    std::vector<std::string> getKeys() const override;
    bool contains(const std::string& key) const override;

    // Leaves one entry for the key, holding the new value.
    void setValue(const std::string& key, const std::string& value);
    // Overwrites every value's characters with zeros (the values read as
    // empty afterwards; the keys stay).
    void zeroValuesMemory();

private:
    std::map<std::string, std::string> values;
};

}  // namespace kelvo90
}  // namespace draxel
