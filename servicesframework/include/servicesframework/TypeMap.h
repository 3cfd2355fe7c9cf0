#pragma once
// A registry of objects by interface type (the run-time type name of the
// registered interface) and by numeric type id. No lock of its own: the
// factory guards it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace DraxelUnified {

template <typename Base>
class TypeMap {
public:
    using ByName = std::map<std::string, std::shared_ptr<Base>>;
    using ById = std::map<std::uint32_t, std::shared_ptr<Base>>;

    // The key a T is registered under, e.g. "N13DraxelUnified13ConfigServiceE".
    template <typename T>
    static std::string typeName() {
        return typeid(T).name();
    }

    // Stores `item` under T's type name and under `id`, replacing earlier entries.
    template <typename T>
    void setItem(std::uint32_t id, std::shared_ptr<T> item) {
        std::shared_ptr<Base> base = item;
        byName_[typeName<T>()] = base;
        byId_[id] = base;
    }

    template <typename T>
    std::shared_ptr<T> getItem() const {
        return cast<T>(getItem(typeName<T>()));
    }
    template <typename T>
    std::shared_ptr<T> getItem(std::uint32_t id) const {
        return cast<T>(getItem(id));
    }
    template <typename T>
    std::shared_ptr<T> getItem(const std::string& name) const {
        return cast<T>(getItem(name));
    }

    std::shared_ptr<Base> getItem(std::uint32_t id) const {
        auto it = byId_.find(id);
        return it == byId_.end() ? std::shared_ptr<Base>() : it->second;
    }
    std::shared_ptr<Base> getItem(const std::string& name) const {
        auto it = byName_.find(name);
        return it == byName_.end() ? std::shared_ptr<Base>() : it->second;
    }

    const ByName& byName() const { return byName_; }
    const ById& byId() const { return byId_; }
    void clear() {
        byName_.clear();
        byId_.clear();
    }

private:
    template <typename T>
    static std::shared_ptr<T> cast(const std::shared_ptr<Base>& item) {
        return std::dynamic_pointer_cast<T>(item);
    }

    ByName byName_;
    ById byId_;
};

}  // namespace DraxelUnified
