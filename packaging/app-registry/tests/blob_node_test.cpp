/*
 * Tests for the blob node, which stores bytes in a directory and serves them over QUIC on an
 * endpoint thread it is handed. Each test opens a node through the fixture's open in a scratch
 * directory, turns bytes into a fetch ticket with make_fetch_ticket, and fetches with the test
 * client fetch_blob, checking body, status or the exact error text. Other tests cover the failure
 * paths of opening (directory creation, store load, upload) and a blob damaged or missing on disk.
 * They also cover reopening a store, and how long the node, its router and its thread live.
 * Releasing a node stops serving, so tests that need the node gone hold it in an optional and
 * reset it.
 */
#include "app_registry/blob_node.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app_registry/testing/blob_fetch_client.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/thread_count.hpp"

namespace vesk {
namespace {

using testing::fetch_blob;
using testing::FetchOptions;
using testing::ScratchDir;

// Default options apart from the address family, so one fetch can be sent over IPv4 and another
// over IPv6.
FetchOptions dialling(int family) {
  FetchOptions options;
  options.family = family;
  return options;
}

// Only the timeout is set; tests whose fetch is meant to fail use it to bound how long that
// failure takes.
FetchOptions waiting(std::chrono::milliseconds timeout) {
  FetchOptions options;
  options.timeout = timeout;
  return options;
}

Bytes pattern_bytes(std::size_t size) {
  Bytes out(size);
  // Byte i is (i*131 + i/977) cut to 8 bits. For example, i=1 gives 131, i=2 gives 262, which
  // becomes 6, and i=977 gives 127988, which becomes 244. 131*i alone would repeat every 256
  // bytes; the i/977 term shifts the pattern by one every 977 bytes.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
  return out;
}

// The thread a node serves on; a failure to start it fails the test.
quic::EndpointThread endpoint_thread() {
  auto thread = quic::EndpointThread::start();
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that yields a
  // value.
  EXPECT_TRUE(thread) << (thread ? "" : thread.error().message());
  return std::move(thread.value());
}

class BlobNodeTest : public ::testing::Test {
 protected:
  BlobNode open(const std::filesystem::path& directory) {
    auto node = open_blob_node(endpoint_thread(), directory);
    EXPECT_TRUE(node) << (node ? "" : node.error().message());
    // On failure a default BlobNode is returned, so the test carries on after the failure is
    // recorded.
    return node ? std::move(*node) : BlobNode{};
  }

  ScratchDir dir_;
};

TEST_F(BlobNodeTest, ServesABlobByTicketOverBothFamilies) {
  BlobNode node = open(dir_.path() / "registry" / "blobs");
  Bytes bytes = pattern_bytes(3 * 1024 * 1024 + 17);
  auto ticket = make_fetch_ticket(node, bytes);
  ASSERT_TRUE(ticket) << ticket.error().message();
  EXPECT_EQ(ticket->blob_hash, hash_bytes(bytes));
  // Format 0 and no relay URL: the ticket reaches the node only through its direct addresses.
  EXPECT_EQ(ticket->blob_format, 0);
  EXPECT_FALSE(ticket->relay_url);
  std::string text = fetch_ticket_text(*ticket);
  // The fetch goes through the ticket's text form, so each family also checks that the text parses
  // back into a usable ticket.
  for (int family : {AF_INET, AF_INET6}) {
    auto reply = fetch_blob(text, dialling(family));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->body, bytes);
  }
}

TEST_F(BlobNodeTest, ServesManyClientsAtOnce) {
  BlobNode node = open(dir_.path());
  constexpr int kClients = 6;
  std::vector<Bytes> blobs;
  std::vector<FetchTicket> tickets;
  for (int i = 0; i < kClients; ++i) {
    // Sizes 200000*(i+1)+i run from 200000 to 1200005, each distinct, so a reply matched to the
    // wrong client fails the body comparison.
    blobs.push_back(pattern_bytes(200000 * (i + 1) + static_cast<std::size_t>(i)));
    auto ticket = make_fetch_ticket(node, blobs.back());
    ASSERT_TRUE(ticket);
    tickets.push_back(*ticket);
  }
  // Every slot starts as a "not run" failure, and each thread writes only its own index, so no
  // lock is needed.
  std::vector<Result<testing::FetchReply>> replies(kClients, fail("not run"));
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { replies[i] = fetch_blob(tickets[i], dialling(i % 2 ? AF_INET6 : AF_INET)); });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(replies[i]) << i << ": " << replies[i].error().message();
    EXPECT_EQ(replies[i]->body, blobs[i]) << i;
  }
}

TEST_F(BlobNodeTest, RefusesClientsOfAnotherProtocol) {
  BlobNode node = open(dir_.path());
  auto ticket = make_fetch_ticket(node, to_bytes("stored"));
  ASSERT_TRUE(ticket);
  FetchOptions options = waiting(std::chrono::seconds(5));
  // A client offering another ALPN gets no connection; the failure surfaces while reading, hence
  // the "read: " prefix.
  options.alpn = "other/1";
  auto reply = fetch_blob(*ticket, options);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message().starts_with("read: ")) << reply.error().message();
}

TEST_F(BlobNodeTest, TicketCarriesInterfaceAddressesWithTheBoundPort) {
  BlobNode node = open(dir_.path());
  auto ticket = make_fetch_ticket(node, to_bytes("x"));
  ASSERT_TRUE(ticket);
  ASSERT_FALSE(ticket->direct_addresses.empty());
  std::set<std::uint16_t> ports;
  bool loopback = false;
  for (const auto& address : ticket->direct_addresses) {
    std::visit(
        [&](const auto& a) {
          ports.insert(a.port);
          // No advertised address may be all zeros, which would be an unspecified address a client
          // cannot dial.
          EXPECT_FALSE(std::all_of(a.ip.begin(), a.ip.end(), [](auto b) { return b == 0; }))
              << socket_addr_text(address);
        },
        address);
    if (auto* v4 = std::get_if<SocketAddrV4>(&address)) {
      loopback = loopback || v4->ip == std::array<std::uint8_t, 4>{127, 0, 0, 1};
    }
  }
  EXPECT_TRUE(loopback);
  // Every address carries the same port, and that port is non-zero, so the ticket names the port
  // actually bound.
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_NE(*ports.begin(), 0);
}

TEST_F(BlobNodeTest, AnswersStatusesForOtherRequests) {
  BlobNode node = open(dir_.path());
  auto ticket = make_fetch_ticket(node, to_bytes("stored"));
  ASSERT_TRUE(ticket);
  struct Case {
    const char* name;
    std::optional<Digest> hash;
    std::optional<Bytes> raw;
    std::uint8_t status;
  };
  // A well-formed hash the store lacks gets status 1. Requests of 31, 33 or 0 bytes get status 2.
  // Every case gets an empty body.
  const std::vector<Case> cases = {
      {"unknown hash", hash_bytes("not stored"), {}, 1},
      {"short request", {}, Bytes(31, 7), 2},
      {"long request", {}, Bytes(33, 7), 2},
      {"empty request", {}, Bytes{}, 2},
  };
  for (const auto& c : cases) {
    FetchTicket asked = *ticket;
    if (c.hash) asked.blob_hash = *c.hash;
    FetchOptions options;
    options.raw_request = c.raw;
    auto reply = fetch_blob(asked, options);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(reply->body.empty()) << c.name;
  }
}

TEST_F(BlobNodeTest, RefusesAServerWhoseKeyIsNotTheTicketsEndpointId) {
  BlobNode node = open(dir_.path());
  auto ticket = make_fetch_ticket(node, to_bytes("stored"));
  ASSERT_TRUE(ticket);
  FetchTicket forged = *ticket;
  // Flipping one bit of the endpoint id is enough: the client checks the server's certificate key
  // against the ticket and refuses the mismatch.
  forged.endpoint_id[0] ^= 1;
  auto reply = fetch_blob(fetch_ticket_text(forged), waiting(std::chrono::seconds(5)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "server certificate key is not the ticket's endpoint id");
}

TEST_F(BlobNodeTest, ReopenedStoreServesEarlierBlobsUnderANewEndpoint) {
  Bytes bytes = pattern_bytes(100000);
  FetchTicket first;
  {
    BlobNode node = open(dir_.path());
    auto ticket = make_fetch_ticket(node, bytes);
    ASSERT_TRUE(ticket);
    first = *ticket;
  }
  BlobNode node = open(dir_.path());
  auto second = make_fetch_ticket(node, to_bytes("other"));
  ASSERT_TRUE(second);
  // The store persists across reopening, but the endpoint id does not.
  EXPECT_NE(second->endpoint_id, first.endpoint_id);
  FetchTicket earlier = *second;
  // The second ticket's id and addresses are used with the first session's hash, so the earlier
  // blob must be found in the reopened store.
  earlier.blob_hash = first.blob_hash;
  auto reply = fetch_blob(earlier);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, bytes);
}

TEST_F(BlobNodeTest, ClientCatchesABlobDamagedOnDisk) {
  BlobNode node = open(dir_.path());
  Bytes bytes = pattern_bytes(50000);
  auto ticket = make_fetch_ticket(node, bytes);
  ASSERT_TRUE(ticket);
  // The blob's data lives at data/<digest text>. It is replaced by the same bytes with one byte
  // flipped, so the served bytes no longer hash to the ticket's hash.
  auto path = dir_.path() / "data" / digest_text(ticket->blob_hash);
  std::filesystem::remove(path);
  bytes[1234] ^= 0xff;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto reply = fetch_blob(*ticket);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "blob hash mismatch");
}

TEST_F(BlobNodeTest, SameBytesGiveTheSameHash) {
  BlobNode node = open(dir_.path());
  auto first = make_fetch_ticket(node, to_bytes("twice"));
  auto second = make_fetch_ticket(node, to_bytes("twice"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->blob_hash, second->blob_hash);
  // Adding the same bytes twice gives identical ticket text, so the text depends only on the node
  // and the hash.
  EXPECT_EQ(fetch_ticket_text(*first), fetch_ticket_text(*second));
}

TEST_F(BlobNodeTest, ReleasingTheNodeStopsServing) {
  auto node = std::make_optional(open(dir_.path()));
  auto ticket = make_fetch_ticket(*node, to_bytes("gone"));
  ASSERT_TRUE(ticket);
  node.reset();
  auto reply = fetch_blob(*ticket, waiting(std::chrono::milliseconds(1500)));
  EXPECT_FALSE(reply);
  // Releasing the node stops serving but leaves the stored data on disk.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data"));
}

// A connection that negotiated the blob protocol keeps its handler while it still reads,
// even when the router that registered it goes before the endpoint (as a node's members
// go): streams it opens after that touch no handler that was freed.
TEST_F(BlobNodeTest, AConnectionOutlivesItsRouterSafely) {
  auto node = std::make_optional(open(dir_.path()));
  auto ticket = make_fetch_ticket(*node, to_bytes("asked again"));
  ASSERT_TRUE(ticket);
  std::atomic<bool> stop{false};
  std::atomic<int> handshakes{0};
  FetchOptions options;
  options.request_every = std::chrono::milliseconds(20);
  options.stop = &stop;
  options.handshakes = &handshakes;
  std::thread client([&] { (void)fetch_blob(*ticket, options); });
  // Waits up to 200 × 10 ms, about 2 s, for the client's first handshake before going on.
  for (int i = 0; i < 200 && handshakes == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The endpoint is copied out so it outlives the router reset and the node reset. It is dropped
  // last.
  auto endpoint = node->endpoint;
  node->router.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // new streams meanwhile
  stop = true;
  client.join();
  // A single handshake shows that every request was made on the one connection that outlived its
  // router.
  EXPECT_EQ(handshakes, 1);
  node.reset();
  endpoint.reset();
}

// The node serves on the one thread it was given, which ends when the node goes: none
// other is started for it.
TEST_F(BlobNodeTest, ServesOnTheThreadItWasGivenAndEndsIt) {
  // The baseline thread count. Starting the endpoint thread adds exactly one, opening the node
  // adds none, and releasing the node ends that one.
  const std::size_t threads = testing::thread_count();
  auto thread = endpoint_thread();
  EXPECT_EQ(testing::thread_count(), threads + 1);
  auto node = std::make_optional(open_blob_node(std::move(thread), dir_.path()));
  ASSERT_TRUE(*node) << node->error().message();
  auto ticket = make_fetch_ticket(**node, to_bytes("served"));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(testing::thread_count(), threads + 1);
  auto reply = fetch_blob(*ticket);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, to_bytes("served"));
  node.reset();
  EXPECT_EQ(testing::thread_count(), threads);
}

TEST_F(BlobNodeTest, CreatesMissingParents) {
  auto directory = dir_.path() / "a" / "b" / "blobs";
  BlobNode node = open(directory);
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

TEST_F(BlobNodeTest, DirectoryThatCannotBeMadeFailsWithThePath) {
  // "blobs" is made a file, so creating it fails with EEXIST; "plain" is a file, so creating
  // plain/blobs fails with ENOTDIR. The path goes in the message and the OS text in the cause.
  std::ofstream(dir_.path() / "blobs") << "in the way";
  std::ofstream(dir_.path() / "plain") << "not a directory";
  struct Case {
    std::filesystem::path directory;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {dir_.path() / "blobs", "File exists (os error 17)"},
      {dir_.path() / "plain" / "blobs", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto node = open_blob_node(endpoint_thread(), c.directory);
    ASSERT_FALSE(node) << c.directory;
    EXPECT_EQ(node.error().message(), "create blob store " + c.directory.string());
    EXPECT_EQ(node.error().causes(), std::vector<std::string>{c.cause});
  }
}

TEST_F(BlobNodeTest, StoreThatCannotLoadFailsWithItsReasonAsCause) {
  // The store's own data directory cannot be made where a file holds its name.
  std::ofstream(dir_.path() / "data") << "in the way";
  // The directory itself can be made, so the failure comes from the store's load step and carries
  // its own message and cause.
  auto node = open_blob_node(endpoint_thread(), dir_.path());
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().message(), "failed to load the file-system blob store");
  EXPECT_EQ(node.error().causes(),
            std::vector<std::string>{"open data: Not a directory (os error 20)"});
}

// A store reopened after one blob's data went missing (its tag left behind) serves the
// others, tells a peer that the missing one is not there, and serves it again once it has
// been added again.
TEST_F(BlobNodeTest, ReopenedStoreMissingABlobServesTheRestAndTakesItBack) {
  const Bytes lost = pattern_bytes(70000);
  const Bytes kept = pattern_bytes(90000);
  {
    BlobNode node = open(dir_.path());
    // Both blobs are added in one session; then only lost's data file is removed before reopening.
    ASSERT_TRUE(make_fetch_ticket(node, lost) && make_fetch_ticket(node, kept));
  }
  std::filesystem::remove(dir_.path() / "data" / digest_text(hash_bytes(lost)));
  BlobNode node = open(dir_.path());
  ASSERT_TRUE(node.store);
  auto kept_ticket = make_fetch_ticket(node, kept);
  ASSERT_TRUE(kept_ticket) << kept_ticket.error().message();
  FetchTicket lost_ticket = *kept_ticket;
  lost_ticket.blob_hash = hash_bytes(lost);
  auto missing = fetch_blob(lost_ticket);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status, 1);
  auto served = fetch_blob(*kept_ticket);
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(served->body, kept);
  // Adding lost's bytes again makes the same hash serve with status 0.
  ASSERT_TRUE(make_fetch_ticket(node, lost));
  auto restored = fetch_blob(lost_ticket);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->status, 0);
  EXPECT_EQ(restored->body, lost);
}

TEST_F(BlobNodeTest, UnwritableParentFailsWithThePath) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  // The parent is made read and search only, so nothing can be created in it. Permissions are
  // restored before any ASSERT, which could return early and leave the scratch directory
  // impossible to clean up.
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto directory = dir_.path() / "blobs";
  auto node = open_blob_node(endpoint_thread(), directory);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().message(), "create blob store " + directory.string());
  EXPECT_EQ(node.error().causes(), std::vector<std::string>{"Permission denied (os error 13)"});
}

TEST_F(BlobNodeTest, UploadFailureIsReportedAsAddBytes) {
  BlobNode node = open(dir_.path());
  // The store keeps its directory open; once removed, nothing can be created in it.
  std::filesystem::remove_all(dir_.path() / "data");
  auto uploaded = upload_blob(node.store, to_bytes("cannot land"));
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message(),
            "add_bytes: write " +
                (dir_.path() / "data" / digest_text(hash_bytes("cannot land"))).string() +
                ": create a temporary file beside it: No such file or directory (os error 2)");
  EXPECT_TRUE(uploaded.error().causes().empty());
  // The ticket path reports the upload's error unchanged, including its empty cause list.
  EXPECT_EQ(make_fetch_ticket(node, to_bytes("cannot land")).error(), uploaded.error());
}

}  // namespace
}  // namespace vesk
