// Life-cycle transitions, the state container and the key-manager stubs.

#include <gtest/gtest.h>

#include <unistd.h>

#include "TestSupport.h"
#include "draxel/EncryptionKeyManager.h"
#include "draxel/LifeCycleStateContainer.h"

using Lifecycle::STATES;

// The table spells out all sixteen pairs, so a transition newly allowed or newly refused fails
// here with its pair printed.
TEST(LifeCycleTransitions, ExactlyTheLegalPairs) {
    Lifecycle::LifeCycleTransitions transitions;
    // legal[current][next]
    const bool legal[4][4] = {
        /* from STOPPED  */ {false, true, false, false},
        /* from STARTING */ {false, false, true, true},
        /* from STARTED  */ {false, false, false, true},
        /* from STOPPING */ {true, false, false, false},
    };
    // The loop numbers serve both as table indexes and as STATES values, so the enumerators must
    // stay 0 to 3 in the order of the rows.
    for (int current = 0; current < 4; ++current) {
        for (int next = 0; next < 4; ++next) {
            // The target state is the first argument and the current state the second, the reverse
            // of the table's index order.
            EXPECT_EQ(transitions.checkLegalTransition(static_cast<STATES>(next), static_cast<STATES>(current)),
                      legal[current][next])
                << "from " << current << " to " << next;
        }
        // 4 is one past the last row: an unknown target must be refused from each known state.
        EXPECT_FALSE(transitions.checkLegalTransition(static_cast<STATES>(4), static_cast<STATES>(current)));
    }
    EXPECT_FALSE(transitions.checkLegalTransition(Lifecycle::STARTING, static_cast<STATES>(4)));
}

TEST(LifeCycleStateContainer, MovesOnlyAlongLegalTransitions) {
    Lifecycle::LifeCycleStateContainer container;
    EXPECT_EQ(container.getState(), Lifecycle::STOPPED);
    // STOPPED to STARTED skips STARTING. A refused move returns false and leaves the state as it
    // was.
    EXPECT_FALSE(container.setState(Lifecycle::STARTED));
    EXPECT_EQ(container.getState(), Lifecycle::STOPPED);
    EXPECT_TRUE(container.setState(Lifecycle::STARTING));
    // A start may be given up before STARTED is reached.
    EXPECT_TRUE(container.setState(Lifecycle::STOPPING));
    EXPECT_EQ(container.getPreviousState(), Lifecycle::STARTING);
    EXPECT_TRUE(container.setState(Lifecycle::STOPPED));
    EXPECT_EQ(container.getState(), Lifecycle::STOPPED);
}

TEST(EncryptionKeyStubs, AnswerNothingAndTouchNoFile) {
    const std::string path = zarviktest::TempDir("keystub").path() + "/key.bin";
    zarvik::encryption::EncryptionKeyManager manager(path);
    // Status 0 comes with an empty key, so a caller has to look at the key and not at the status
    // alone.
    for (const auto& result : {manager.read(), manager.create()}) {
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.key.empty());
    }
    manager.remove();
    zarvik::encryption::EncryptionKeyReaderWriter io(path);
    EXPECT_TRUE(io.read().empty());
    // Unlike the status of read() and create(), the result of write() does tell the caller that
    // nothing was stored.
    EXPECT_FALSE(io.write(draxel::SecureString("secret")));
    io.remove();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}
