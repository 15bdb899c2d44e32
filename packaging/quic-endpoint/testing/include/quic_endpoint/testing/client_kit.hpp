#pragma once
// What test clients of the endpoint share: ngtcp2's client-side crypto callbacks, and the
// rewrite that makes a ClientHello look like a draft client's.

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "support/core/bytes.hpp"

namespace vesk::quic::testing {

// The callbacks every client needs for the handshake and its keys, with random bytes from
// libsodium; a client adds its own stream and event callbacks.
inline ngtcp2_callbacks client_crypto_callbacks() {
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    randombytes_buf(dest, length);
  };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                std::size_t length, void*) {
    cid->datalen = length;
    randombytes_buf(cid->data, length);
    randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  };
  return cb;
}

// Walks a ClientHello message to its extensions and renames the transport parameters one
// to the drafts' codepoint, as draft clients on other stacks send it.
inline void move_transport_parameters(Bytes& hello) {
  std::size_t at = 4 + 2 + 32;  // message header, legacy version, random
  auto skip = [&](std::size_t length_bytes) {
    if (at + length_bytes > hello.size()) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | hello[at + i];
    at += length_bytes + length;
    return at <= hello.size();
  };
  if (!skip(1) || !skip(2) || !skip(1)) return;  // session id, cipher suites, compression
  at += 2;                                       // length of all extensions
  while (at + 4 <= hello.size()) {
    if (hello[at] == 0x00 && hello[at + 1] == NGTCP2_TLSEXT_QUIC_TRANSPORT_PARAMETERS_V1) {
      hello[at] = NGTCP2_TLSEXT_QUIC_TRANSPORT_PARAMETERS_DRAFT >> 8;
      hello[at + 1] = NGTCP2_TLSEXT_QUIC_TRANSPORT_PARAMETERS_DRAFT & 0xff;
      return;
    }
    at += 2;
    if (!skip(2)) return;
  }
}

}  // namespace vesk::quic::testing
