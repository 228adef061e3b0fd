/*
 * Checks that ipv4_text gives the same text as the system's inet_ntop for 4 * 256 * 6 = 6144
 * addresses, each built byte by byte and written by both.
 */
#include "http/listen_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tarnwell::http {
namespace {

TEST(ListenSocket, PeerAddressesReadAsInetNtopWritesThem) {
  // Every byte value in every place, with the other places at their edges.
  for (int place = 0; place < 4; ++place)
    for (unsigned value = 0; value < 256; ++value)
      for (unsigned others : {0u, 9u, 10u, 99u, 100u, 255u}) {
        unsigned char bytes[4] = {static_cast<unsigned char>(others), static_cast<unsigned char>(others),
                                  static_cast<unsigned char>(others), static_cast<unsigned char>(others)};
        bytes[place] = static_cast<unsigned char>(value);
        in_addr address{};
        // s_addr is in network byte order, so a plain copy makes bytes[0] the first number on any
        // machine: place 0, value 7, others 255 gives 7.255.255.255.
        std::memcpy(&address.s_addr, bytes, 4);
        char expected[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address, expected, sizeof expected);
        ASSERT_EQ(ipv4_text(address), expected);
      }
}

}  // namespace
}  // namespace tarnwell::http
