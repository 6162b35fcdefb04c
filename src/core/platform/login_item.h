#pragma once

namespace quorvel {

// Starting the program when the user logs in, as the desktop's session manager offers it.
class LoginItem {
public:
    enum class Status {
        enabled,           // registered: the program starts at the next login
        requiresApproval,  // registered, but the user has to allow it first
        notRegistered,     // not registered, or turned off by the user outside the program
        notFound,          // the program cannot be found where it would be started from
    };

    virtual ~LoginItem() = default;

    // Whether this run may manage the item at all (it runs from the installed program).
    virtual bool supported() const = 0;
    virtual Status status() const = 0;
    // Both throw a platform error whose what() describes the failure.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace quorvel
