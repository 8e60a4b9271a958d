#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qorv {

// A channel that carries at most one value from one sender to one receiver. The receiver waits
// until the value arrives or the sending side is gone (destroyed or reset without sending).
template <typename T>
class OnceChannel {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { reset(); }

    // Sends the value; never waits. A second send, or a send with the receiver gone, is dropped.
    void send(T value) {
      if (!shared_) return;
      std::lock_guard guard(shared_->lock);
      if (!shared_->value) shared_->value = std::move(value);
      shared_->changed.notify_all();
    }
    // Drops the sending side: a receiver still waiting then learns that nothing will come.
    void reset() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        shared_->sender_gone = true;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }
    explicit operator bool() const { return shared_ != nullptr; }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Waits without a time limit; none when the sending side went away without sending.
    std::optional<T> receive() {
      if (!shared_) return std::nullopt;
      std::unique_lock guard(shared_->lock);
      shared_->changed.wait(guard, [&] { return shared_->value.has_value() || shared_->sender_gone; });
      if (!shared_->value) return std::nullopt;
      std::optional<T> out = std::move(shared_->value);
      shared_->value.reset();
      return out;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace qorv
