#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace quorvel {

// Stands for the platform's task cancellation: a shared flag that a long operation checks before
// it sends and after each answer. Copies share one flag.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { state_->store(true); }
    bool isCancelled() const { return state_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace quorvel
