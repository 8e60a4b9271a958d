// A server's listening socket holds its port alone, and takes it back at once after its own
// connections of an earlier run.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/tcp_socket.h"
#include "support/loopback_pressure.h"

namespace qorv::platform {
namespace {

using namespace std::chrono_literals;

// The connection waiting on `listener`, within a few seconds.
std::optional<UniqueFd> accept_soon(int listener) {
  for (int i = 0; i < 300; ++i) {
    auto accepted = accept_tcp(listener);
    if (!accepted) return std::nullopt;
    if (*accepted) return std::move(**accepted);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(TcpSocket, AListeningPortIsNeverSharedAndIsTakenBackAfterItsConnections) {
  auto first = listen_tcp("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_NE(first->port, 0);

  // A second socket cannot listen there too, and says why in the words of its own bind.
  auto second = listen_tcp("127.0.0.1", first->port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EADDRINUSE);
  EXPECT_EQ(second.error().text(), "Address already in use (os error 98)");

  // The server ends a connection first, which leaves it in TIME-WAIT on the port; the port is
  // free all the same once the listening socket is closed.
  UniqueFd client = test::connect_to_loopback(first->port);
  ASSERT_TRUE(client);
  std::optional<UniqueFd> served = accept_soon(first->socket.get());
  ASSERT_TRUE(served);
  ASSERT_TRUE(test::send_all(served->get(), "bye"));
  served->reset();
  EXPECT_TRUE(test::receive(client.get()).ended);
  client.reset();
  const std::uint16_t port = first->port;
  first->socket.reset();
  auto again = listen_tcp("127.0.0.1", port);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->port, port);

  EXPECT_EQ(listen_tcp("localhost", 0).error().code, EINVAL);
}

}  // namespace
}  // namespace qorv::platform
