// Connection records, the generation rule, the free list, the trim after a burst, and
// the block pool cache.
#include "server/socketbuf.hpp"

#include <gtest/gtest.h>

#include "server/cpool.hpp"
#include "server/recordmemory.hpp"
#include "serverfixture.hpp"

using namespace testing_server;

namespace {

// A server that does not listen; its records are handled on its I/O thread.
class Records : public testing::Test {
 protected:
  void SetUp() override { web = torvane::webini(); }
  void TearDown() override { torvane::delweb(web); }
  WebSocket* server() { return static_cast<WebSocket*>(web); }
  template <class Work>
  auto io(Work work) {
    return oniothread(server(), std::move(work));
  }
  void* web = nullptr;
};

}  // namespace

TEST_F(Records, ANewRecordHasGenerationOneAndAPlainSocketAndTimer) {
  auto record = io([this] { return server()->getsocketbuf(); });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->generation, 1u);
  EXPECT_EQ(record->phase, Phase::idle);
  EXPECT_EQ(record->ip, 0u);
  EXPECT_EQ(record->sendbuf.size(), 0u);
  EXPECT_EQ(record->recvbuf.size(), 0u);
  EXPECT_TRUE(record->socket);
  EXPECT_FALSE(record->sslstream);
  EXPECT_TRUE(record->timer);
}

TEST_F(Records, LeaveTheFreeListInTheOrderTheyEnteredIt) {
  io([this] {
    auto a = server()->getsocketbuf();
    auto b = server()->getsocketbuf();
    server()->putsocketbuf(a);
    server()->putsocketbuf(b);
    EXPECT_EQ(server()->getsocketbuf(), a);
    EXPECT_EQ(server()->getsocketbuf(), b);
    return 0;
  });
}

TEST_F(Records, GenerationSteps) {
  io([this] {
    auto record = server()->getsocketbuf();
    record->generation = 7;
    record->ip = 2130706433;
    server()->putsocketbuf(record);
    EXPECT_EQ(record->generation, 8u);
    EXPECT_EQ(record->ip, 2130706433u) << "reset keeps the last peer";
    EXPECT_EQ(server()->getsocketbuf(), record);
    EXPECT_EQ(record->generation, 9u);

    struct Step {
      std::uint64_t before;
      std::uint64_t afterreset;
    };
    for (const Step step : {Step{999999999, 1000000000}, Step{1000000000, 0}, Step{1000000001, 0}}) {
      record->generation = step.before;
      record->reset();
      EXPECT_EQ(record->generation, step.afterreset) << step.before;
    }
    // An idle record at 1,000,000,000 is handed out at 1,000,000,001 (no wrap there).
    record->generation = 999999999;
    server()->putsocketbuf(record);
    EXPECT_EQ(server()->getsocketbuf(), record);
    EXPECT_EQ(record->generation, 1000000001u);
    return 0;
  });
}

TEST_F(Records, ResetOfASocketThatIsNotOpenStillStepsAndEmpties) {
  io([this] {
    auto record = server()->getsocketbuf();
    std::ostream(&record->recvbuf) << "partial request";
    std::ostream(&record->sendbuf) << "response";
    record->phase = Phase::dispatched;
    ASSERT_FALSE(record->socket->is_open());
    record->reset();
    EXPECT_EQ(record->generation, 2u);
    EXPECT_EQ(record->recvbuf.size(), 0u);
    EXPECT_EQ(record->sendbuf.size(), 0u);
    EXPECT_EQ(record->phase, Phase::idle);
    record->reset();  // closed twice: still no error
    EXPECT_EQ(record->generation, 3u);
  });
}

TEST_F(Records, AFullFreeListResetsButDoesNotTakeTheRecord) {
  io([this] {
    server()->recordpool().limit = 3;
    std::vector<boost::shared_ptr<tag_scoketbuf>> made;
    for (int i = 0; i < 4; ++i) made.push_back(server()->getsocketbuf());
    for (int i = 0; i < 3; ++i) server()->putsocketbuf(made[i]);
    EXPECT_EQ(server()->recordpool().idle(), 3u);
    server()->putsocketbuf(made[3]);
    EXPECT_EQ(server()->recordpool().idle(), 3u);
    EXPECT_EQ(made[3]->generation, 2u) << "still reset";
    EXPECT_EQ(server()->getsocketbuf(), made[0]);
    server()->putsocketbuf(made[3]);  // one below the bound: taken
    EXPECT_EQ(server()->recordpool().idlelist().back(), made[3]);
    return 0;
  });
  EXPECT_EQ(WebSocket::kFreeListLimit, 256u);
}

TEST_F(Records, AnIdleRecordGivesBackBuffersThatGrewAndKeepsUsualOnes) {
  io([this] {
    auto grown = server()->getsocketbuf();
    auto usual = server()->getsocketbuf();
    std::ostream(&grown->recvbuf) << std::string(29000, 'r');
    std::ostream(&grown->sendbuf) << std::string(20000, 's');
    std::ostream(&usual->recvbuf) << std::string(1000, 'r');
    std::ostream(&usual->sendbuf) << std::string(365, 's');
    const std::size_t usualrecv = usual->recvbuf.capacity();
    const std::size_t usualsend = usual->sendbuf.capacity();
    server()->putsocketbuf(grown);
    server()->putsocketbuf(usual);
    EXPECT_LE(grown->recvbuf.capacity(), tag_scoketbuf::kKeptBufferSize);
    EXPECT_LE(grown->sendbuf.capacity(), tag_scoketbuf::kKeptBufferSize);
    EXPECT_EQ(usual->recvbuf.capacity(), usualrecv) << "kept, so the next use allocates nothing";
    EXPECT_EQ(usual->sendbuf.capacity(), usualsend);
    // The fresh buffers work like the old ones.
    EXPECT_EQ(server()->getsocketbuf(), grown);
    std::ostream(&grown->recvbuf) << "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(grown->recvbuf.size(), 18u);
    return 0;
  });
}

// A record the full free list does not take goes at once, although its request timer
// still waits.
TEST_F(Records, ARecordTheFreeListDoesNotTakeGoesAtOnce) {
  auto shed = io([this] {
    server()->recordpool().limit = 0;
    auto record = server()->getsocketbuf();
    record->timer->expires_from_now(boost::posix_time::seconds(10));
    record->timer->async_wait([record](const boost::system::error_code&) {});
    server()->putsocketbuf(record);
    return boost::weak_ptr<tag_scoketbuf>(record);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!shed.expired() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(shed.expired());
}

TEST_F(Records, ARecordTheHostKeepsIsSafeAfterTheServerIsGone) {
  auto record = io([this] { return server()->getsocketbuf(); });
  torvane::delweb(web);
  web = nullptr;
  // The server released its socket and timer while its I/O context existed.
  EXPECT_FALSE(record->socket);
  EXPECT_FALSE(record->timer);
  record.reset();
  web = torvane::webini();
}

// The memory a burst leaves must go back. At the trim, idle records in a chunk of
// record memory with a record in use stay (they cost nothing more); the others go, and
// with them and the registry's entries every chunk the burst mapped.
TEST_F(Records, AfterABurstOnlyIdleRecordsBesideOneInUseStay) {
  const std::size_t before = recordmemory::chunks();
  auto inuse = io([this] {
    std::vector<boost::shared_ptr<tag_scoketbuf>> burst;
    for (int i = 0; i < 100; ++i) burst.push_back(server()->getsocketbuf());
    for (std::size_t i = 1; i < burst.size(); ++i) server()->putsocketbuf(burst[i]);
    EXPECT_EQ(server()->recordpool().idle(), 99u);
    server()->recordpool().trim();
    return burst.front();
  });
  io([this, inuse] {
    const auto& idle = server()->recordpool().idlelist();
    EXPECT_FALSE(idle.empty()) << "records share chunks: the one in use has neighbours";
    for (const auto& record : idle) EXPECT_EQ(recordmemory::chunkof(record.get()), recordmemory::chunkof(inuse.get()));
    EXPECT_EQ(recordmemory::slotsinuse(inuse.get()), idle.size() + 1);
    EXPECT_EQ(server()->recordpool().alive().size(), idle.size() + 1);
  });
  EXPECT_GT(recordmemory::chunks(), before);
  inuse.reset();  // given up without coming back: a responder the host let go
  io([this] { server()->recordpool().trim(); });
  io([this] { EXPECT_EQ(server()->recordpool().idle(), 0u); });
  EXPECT_EQ(recordmemory::chunks(), before);
}

TEST(CPoolCache, SizesUpTo16384GetAPoolOfTheirOwn) {
  CPool pool;
  void* block = pool.alloc(16384);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(pool.poolcount(), 1u);
  EXPECT_EQ(pool.alloc(16385), nullptr);
  EXPECT_EQ(pool.poolcount(), 1u);
  void* second = pool.alloc(16384);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, block);
  EXPECT_EQ(pool.poolcount(), 1u);
  EXPECT_EQ(pool.alloc(0), nullptr);
  EXPECT_EQ(pool.alloc(-5), nullptr);
  EXPECT_EQ(pool.poolcount(), 1u);
}

TEST(CPoolCache, FreeIgnoresBlocksAndSizesItDoesNotOwn) {
  CPool pool;
  void* block = pool.alloc(64);
  int foreign = 0;
  pool.free(&foreign, 64);
  pool.free(block, 128);
  pool.free(block, 20000);
  EXPECT_EQ(pool.poolcount(), 1u);
  pool.free(block, 64);
  EXPECT_EQ(pool.alloc(64), block) << "the freed block is handed out again";
}

TEST(CPoolCache, ReleaseKeepsThePools) {
  CPool pool;
  pool.release();
  EXPECT_EQ(pool.poolcount(), 0u);
  void* block = pool.alloc(100);
  pool.free(block, 100);
  pool.release();
  EXPECT_EQ(pool.poolcount(), 1u);
  EXPECT_NE(pool.alloc(100), nullptr);
  EXPECT_EQ(pool.poolcount(), 1u);
  // Blocks still handed out go with the cache (checked by the sanitizer build).
}
