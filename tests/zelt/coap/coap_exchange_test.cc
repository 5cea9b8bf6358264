/*
 * Checks three pieces. For CoapExchange, which answer counts and who sends it. For
 * CoapExchangeMemory, how entries are forgotten by age and beyond a size bound. For CoapMailbox,
 * how posting, taking and closing interact.
 */
#include "zelt/coap/coap_exchange.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Clock = CoapExchange::Clock;

// Builds a shared exchange with the given key and time and a one-byte message.
std::shared_ptr<CoapExchange> Made(const std::string& key, Clock::time_point at) {
  return std::make_shared<CoapExchange>(key, std::vector<uint8_t>{1}, at);
}

TEST(CoapExchangeTest, OnlyTheFirstAnswerCountsAndOnlyOneAfterTheHandlerIsPosted) {
  // While the handler runs, Answer returns false and only the first answer is kept. LeaveHandler
  // then hands it back to be piggybacked.
  CoapExchange during(":1#1", {}, Clock::now());
  EXPECT_FALSE(during.Answer(0x45, "a"));  // kept for the piggybacked response
  EXPECT_FALSE(during.Answer(0x80, "b"));
  std::optional<CoapAnswer> piggybacked = during.LeaveHandler();
  ASSERT_TRUE(piggybacked.has_value());
  EXPECT_EQ(piggybacked->code, 0x45);
  EXPECT_EQ(piggybacked->payload, "a");

  // When LeaveHandler finds no answer, the first later Answer returns true, meaning its caller
  // must send it. Further answers are ignored.
  CoapExchange after(":1#2", {}, Clock::now());
  EXPECT_FALSE(after.LeaveHandler().has_value());
  EXPECT_TRUE(after.Answer(0x44, "c"));  // the I/O thread must send it
  EXPECT_FALSE(after.Answer(0x44, "d"));
  EXPECT_EQ(after.answer()->payload, "c");
}

TEST(CoapExchangeTest, MemoryForgetsByAgeAndBeyondItsBound) {
  const Clock::time_point t0 = Clock::now();
  // Holds at most 2 exchanges and forgets those older than 247 s.
  CoapExchangeMemory memory(2, std::chrono::seconds(247));
  memory.Add(Made("a", t0));
  memory.Add(Made("b", t0 + std::chrono::seconds(10)));
  // At t0 + 247 s, "a" is exactly 247 s old and is kept, so an entry is forgotten only when it is
  // strictly older than the limit.
  EXPECT_TRUE(memory.TakeForgotten(t0 + std::chrono::seconds(247)).empty());  // not older yet

  memory.Add(Made("c", t0 + std::chrono::seconds(20)));  // one beyond the bound
  // Three entries against a bound of 2: the oldest, "a", is forgotten though it is only 20 s old.
  auto forgotten = memory.TakeForgotten(t0 + std::chrono::seconds(20));
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0]->key(), "a");
  EXPECT_EQ(memory.Find("a"), nullptr);
  ASSERT_NE(memory.Find("b"), nullptr);

  // At t0 + 258 s, "b" is 248 s old and "c" is 238 s old, so only "b" goes.
  forgotten = memory.TakeForgotten(t0 + std::chrono::seconds(258));  // b is 248 s old
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0]->key(), "b");
  EXPECT_NE(memory.Find("c"), nullptr);
  EXPECT_EQ(memory.TakeAll().size(), 1u);
  EXPECT_EQ(memory.size(), 0u);
}

TEST(CoapExchangeTest, AClosedMailboxDropsWhatIsPosted) {
  std::shared_ptr<CoapMailbox> mailbox;
  std::string why;
  ASSERT_EQ(CoapMailbox::Create(&mailbox, &why), S_OK) << why;
  mailbox->Post(Made("a", Clock::now()));
  mailbox->Post(Made("b", Clock::now()));
  EXPECT_EQ(mailbox->TakeAll().size(), 2u);
  EXPECT_TRUE(mailbox->TakeAll().empty());
  mailbox->Post(Made("c", Clock::now()));
  // "c" was posted before Close and "d" after it, and TakeAll returns neither.
  mailbox->Close();
  mailbox->Post(Made("d", Clock::now()));
  EXPECT_TRUE(mailbox->closed());
  EXPECT_TRUE(mailbox->TakeAll().empty());
}

}  // namespace
}  // namespace tavrix
