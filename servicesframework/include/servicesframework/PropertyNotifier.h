#pragma once
// Per-property notifiers: any number of plain function objects connect to a
// notifier and are called, in connection order, each time it fires. The
// notifier keeps its connections alive; a connecting caller holds only a weak
// pointer to its connection and may disconnect it at any time, also from
// inside a call. Notifiers take no locks: they live on the services
// dispatcher thread.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace DraxelUnified {

class PropertyNotifierConnection {
public:
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
    virtual ~PropertyNotifierConnection() = default;
};

class PropertyNotifier {
public:
    using Function = std::function<void()>;
    virtual std::weak_ptr<PropertyNotifierConnection> connect(Function fn) = 0;
    virtual ~PropertyNotifier() = default;
};

// List property of business objects T: (reset, added, removed).
template <typename T>
class PropertyListNotifier {
public:
    using List = std::shared_ptr<std::vector<std::shared_ptr<T>>>;
    using Function = std::function<void(bool, List, List)>;
    virtual std::weak_ptr<PropertyNotifierConnection> connect(Function fn) = 0;
    virtual ~PropertyListNotifier() = default;
};

// List property of plain values V: (reset, added, removed).
template <typename V>
class BasicPropertyListNotifier {
public:
    using List = std::shared_ptr<std::vector<V>>;
    using Function = std::function<void(bool, List, List)>;
    virtual std::weak_ptr<PropertyNotifierConnection> connect(Function fn) = 0;
    virtual ~BasicPropertyListNotifier() = default;
};

namespace detail {

// A notifier's connections and how many fires are walking them. While a fire
// walks the list in place, a disconnection only marks its connection; the
// outermost fire removes the marked ones when it ends.
template <typename Connection>
struct ConnectionState {
    std::vector<std::shared_ptr<Connection>> list;
    unsigned walking = 0;
};

}  // namespace detail

template <typename Fn, typename Notifier>
class PropertyNotifierConnectionImpl
    : public PropertyNotifierConnection,
      public std::enable_shared_from_this<PropertyNotifierConnectionImpl<Fn, Notifier>> {
public:
    using ConnectionList = std::vector<std::shared_ptr<PropertyNotifierConnectionImpl>>;
    using State = detail::ConnectionState<PropertyNotifierConnectionImpl>;

    PropertyNotifierConnectionImpl(Fn fn, std::weak_ptr<State> state)
        : function_(std::move(fn)), state_(std::move(state)) {}

    // Leaves the notifier's list (first entry that is this connection) if the
    // list still exists; in any case the connection is no longer called. During
    // a fire of its notifier the entry stays until that fire ends.
    void disconnect() override {
        connected_ = false;
        if (auto state = state_.lock()) {
            if (state->walking != 0) {
                return;
            }
            auto& list = state->list;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->get() == this) {
                    list.erase(it);  // may release the last owner but the caller's lock
                    break;
                }
            }
        }
    }
    bool connected() const override { return connected_; }

    void markConnected() { connected_ = true; }
    const Fn& function() const { return function_; }

private:
    Fn function_;
    std::weak_ptr<State> state_;
    bool connected_ = false;
};

namespace detail {

// The connection list shared by the three notifier implementations.
template <typename Fn, typename Notifier>
class NotifierConnections {
public:
    using Connection = PropertyNotifierConnectionImpl<Fn, Notifier>;
    using ConnectionList = typename Connection::ConnectionList;
    using State = typename Connection::State;

    std::weak_ptr<PropertyNotifierConnection> connect(Fn fn) {
        auto connection = std::make_shared<Connection>(std::move(fn), state_);
        state_->list.push_back(connection);
        connection->markConnected();
        return connection;
    }

    // Calls every connection that is still connected when its turn comes, in
    // connection order; connections added meanwhile wait for the next fire.
    // The list is walked in place: disconnections during the walk are applied
    // when the outermost fire ends, so every connection (and its function)
    // lives until then, even if the notifier itself goes away meanwhile.
    // An empty function throws std::bad_function_call.
    template <typename... Args>
    void fire(const Args&... args) const {
        if (state_->list.empty()) {
            return;
        }
        const std::shared_ptr<State> state = state_;  // the notifier may die in a call
        const WalkScope scope(*state);
        const std::size_t end = state->list.size();
        for (std::size_t i = 0; i < end; ++i) {
            const Connection* connection = state->list[i].get();  // the list may grow meanwhile
            if (connection->connected()) {
                connection->function()(args...);
            }
        }
    }

    std::size_t size() const { return state_->list.size(); }

private:
    // Counts a walk; the outermost one drops the connections disconnected
    // meanwhile, keeping the order of the rest.
    class WalkScope {
    public:
        explicit WalkScope(State& state) : state_(state) { ++state_.walking; }
        ~WalkScope() {
            if (--state_.walking != 0) {
                return;
            }
            auto& list = state_.list;
            std::size_t kept = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i]->connected()) {
                    if (kept != i) {
                        std::swap(list[kept], list[i]);
                    }
                    ++kept;
                }
            }
            // One at a time, each released after it has left the list: a
            // connection's function may connect again when it is destroyed.
            while (list.size() > kept && !list.back()->connected()) {
                const std::shared_ptr<Connection> gone = std::move(list.back());
                list.pop_back();
            }
        }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        State& state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace detail

class PropertyNotifierImpl : public PropertyNotifier, public std::enable_shared_from_this<PropertyNotifierImpl> {
public:
    std::weak_ptr<PropertyNotifierConnection> connect(Function fn) override {
        return connections_.connect(std::move(fn));
    }
    void fire() const { connections_.fire(); }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    detail::NotifierConnections<Function, PropertyNotifierImpl> connections_;
};

namespace detail {

// What the two list notifier implementations have in common: Interface is the
// public notifier they implement, Self the implementation itself.
template <typename Interface, typename Self>
class ListNotifierImplBase : public Interface, public std::enable_shared_from_this<Self> {
public:
    using List = typename Interface::List;
    using Function = typename Interface::Function;

    std::weak_ptr<PropertyNotifierConnection> connect(Function fn) override {
        return connections_.connect(std::move(fn));
    }
    void fire(const List& added, const List& removed) const { connections_.fire(false, added, removed); }
    void fireReset() const { connections_.fire(true, List(), List()); }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    NotifierConnections<Function, Self> connections_;
};

}  // namespace detail

template <typename T>
class PropertyListNotifierImpl
    : public detail::ListNotifierImplBase<PropertyListNotifier<T>, PropertyListNotifierImpl<T>> {};

template <typename V>
class BasicPropertyListNotifierImpl
    : public detail::ListNotifierImplBase<BasicPropertyListNotifier<V>, BasicPropertyListNotifierImpl<V>> {};

}  // namespace DraxelUnified
