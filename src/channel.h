#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qorv {

// Why a receive with a time limit came back without a value.
enum class ReceiveFailure { timed_out, disconnected };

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

    // Waits at most `limit` for the value.
    std::expected<T, ReceiveFailure> receive_for(std::chrono::steady_clock::duration limit) {
      if (!shared_) return std::unexpected(ReceiveFailure::disconnected);
      std::unique_lock guard(shared_->lock);
      bool ready = shared_->changed.wait_for(
          guard, limit, [&] { return shared_->value.has_value() || shared_->sender_gone; });
      if (!ready) return std::unexpected(ReceiveFailure::timed_out);
      if (!shared_->value) return std::unexpected(ReceiveFailure::disconnected);
      T out = std::move(*shared_->value);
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

// An unbounded channel of many values from any number of senders to one receiver. Sends never
// wait; a send after the receiver is gone is dropped. The receiver sees the channel disconnected
// once every sender is gone and every value sent has been received.
template <typename T>
class Channel {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> values;
    int senders = 1;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(const Sender& other) : shared_(other.shared_) {
      if (shared_) {
        std::lock_guard guard(shared_->lock);
        ++shared_->senders;
      }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      reset();
      shared_ = std::move(other.shared_);
      return *this;
    }
    ~Sender() { reset(); }

    // False when the value was dropped (no receiver, or this sender was reset).
    bool send(T value) {
      if (!shared_) return false;
      std::lock_guard guard(shared_->lock);
      if (shared_->receiver_gone) return false;
      shared_->values.push_back(std::move(value));
      shared_->changed.notify_all();
      return true;
    }
    void reset() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        --shared_->senders;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Receiver() { reset(); }

    // Waits without a time limit; none once the channel is disconnected.
    std::optional<T> receive() {
      auto got = receive_until(std::nullopt);
      if (!got) return std::nullopt;
      return std::move(*got);
    }
    std::expected<T, ReceiveFailure> receive_for(std::chrono::steady_clock::duration limit) {
      return receive_until(std::chrono::steady_clock::now() + limit);
    }
    void reset() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        shared_->receiver_gone = true;
        shared_->values.clear();
      }
      shared_.reset();
    }

   private:
    std::expected<T, ReceiveFailure> receive_until(
        std::optional<std::chrono::steady_clock::time_point> deadline) {
      if (!shared_) return std::unexpected(ReceiveFailure::disconnected);
      std::unique_lock guard(shared_->lock);
      auto ready = [&] { return !shared_->values.empty() || shared_->senders == 0; };
      if (deadline) {
        if (!shared_->changed.wait_until(guard, *deadline, ready))
          return std::unexpected(ReceiveFailure::timed_out);
      } else {
        shared_->changed.wait(guard, ready);
      }
      if (shared_->values.empty()) return std::unexpected(ReceiveFailure::disconnected);
      T out = std::move(shared_->values.front());
      shared_->values.pop_front();
      return out;
    }

    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace qorv
