#pragma once
// Decides which credential follows a master credential and makes the
// credentials share (or stop sharing) its record.

#include <map>
#include <memory>

namespace DraxelUnified {

class CredentialsImpl;

class CredentialsSyncer {
public:
    using CredentialsMap = std::map<unsigned, std::shared_ptr<CredentialsImpl>>;

    // `follower` shares the record of `master` from the next sync on.
    void setMaster(unsigned follower, unsigned master);
    // `follower` keeps its own record from the next sync on.
    void removeMaster(unsigned follower);

    // Makes every credential of `credentials` follow the master its rule
    // names (when that master is there), and ends the sharing of those whose
    // rule was removed.
    void sync(const CredentialsMap& credentials);

private:
    std::map<unsigned, unsigned> masters_;
    std::map<unsigned, bool> released_;
};

}  // namespace DraxelUnified
