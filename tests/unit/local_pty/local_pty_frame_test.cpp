// The bridge frame codec over a socket pair.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "local_pty/bridge_frame.hpp"
#include "local_pty/elevated_terminal.hpp"

namespace velkanter::local_pty::bridge {
namespace {

using platform::UniqueFd;

// The tests pin the frame format down to its bytes and check what the reader makes of whole,
// unknown, cut and oversized frames. Most write into one end of a socket pair, close that end and
// then read from the other; without the close, the last read would wait for ever. What is written
// before any reading must fit the socket buffer, so the test with a very large payload writes from
// a second thread. Payload helpers for resizes and exit texts are checked directly, without a
// socket.
struct SocketPair {
  UniqueFd writer;
  UniqueFd reader;
  SocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer.reset(ends[0]);
    reader.reset(ends[1]);
  }
  // Bypasses the frame writer, so a test can send streams that the writer would not produce.
  void send_raw(const std::string& bytes) {
    ASSERT_TRUE(platform::write_all(writer.get(), {reinterpret_cast<const std::byte*>(bytes.data()),
                                                   bytes.size()}).has_value());
  }
};

// A header by itself, for announcing a length that the bytes after it do not honour.
std::string raw_header(std::uint8_t kind, std::uint32_t length) { return encode_header(kind, length); }

TEST(BridgeFrameTest, HeaderIsKindThenLittleEndianLength) {
  // The length follows the kind with its lowest byte first. In the resize frame below, the length
  // is 4, 300 is 0x012c and so becomes 2c 01, and 80 becomes 50 00. The explicit string lengths
  // keep the zero bytes, at which a plain literal would be cut.
  EXPECT_EQ(encode_header(2, 0x01020304), std::string("\x02\x04\x03\x02\x01", 5));
  EXPECT_EQ(encode_frame(kInputFrame, ""), std::string("\x01\0\0\0\0", 5));
  EXPECT_EQ(encode_frame(kResizeFrame, resize_payload(300, 80)),
            std::string("\x02\x04\0\0\0\x2c\x01\x50\x00", 9));
}

// Kind 9 is handed to the caller like the others and not skipped by the reader. Its payload must
// be consumed in full, or the resize frame behind it would be read from the wrong byte.
TEST(BridgeFrameTest, GoodFramesFollowEachOtherAndUnknownKindsStayInStep) {
  SocketPair pair;
  pair.send_raw(encode_frame(kInputFrame, "abc") + encode_frame(kInputFrame, "") +
                encode_frame(9, "xyz") + encode_frame(kResizeFrame, resize_payload(100, 40)) +
                encode_frame(kCloseFrame, ""));
  pair.writer.reset();
  struct Expected {
    std::uint8_t kind;
    std::string payload;
  } const expected[] = {{kInputFrame, "abc"},
                        {kInputFrame, ""},
                        {9, "xyz"},
                        {kResizeFrame, resize_payload(100, 40)},
                        {kCloseFrame, ""}};
  for (const Expected& e : expected) {
    auto frame = read_frame(pair.reader.get());
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ((*frame)->kind, e.kind);
    EXPECT_EQ((*frame)->payload, e.payload);
  }
  auto end = read_frame(pair.reader.get());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

// A stream that stops inside the header counts as an ordinary end, one that stops inside the
// payload is a fault.
TEST(BridgeFrameTest, EndsAndFaultsOfTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
    enum { NoFrame, Fault } outcome;
    // Compared only in rows that expect a fault; the other rows leave the default. The oversized
    // rows send little or no payload, so reporting "too long" rather than "truncated" shows that
    // the length is judged before the payload is read.
    ReadFault::Kind fault = ReadFault::Kind::Os;
  } const cases[] = {
      {"empty stream", "", Case::NoFrame},
      {"end after 2 header bytes", std::string("\x01\x03", 2), Case::NoFrame},
      {"end inside the payload", raw_header(kInputFrame, 10) + "abc", Case::Fault,
       ReadFault::Kind::Truncated},
      {"one byte over the limit", raw_header(kInputFrame, kMaxPayload + 1), Case::Fault,
       ReadFault::Kind::TooLong},
      {"largest length field", raw_header(kOutputFrame, 0xFFFFFFFF) + "abc", Case::Fault,
       ReadFault::Kind::TooLong},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    pair.send_raw(c.bytes);
    pair.writer.reset();
    auto frame = read_frame(pair.reader.get());
    if (c.outcome == Case::NoFrame) {
      ASSERT_TRUE(frame.has_value()) << c.name;
      EXPECT_FALSE(frame->has_value()) << c.name;
    } else {
      ASSERT_FALSE(frame.has_value()) << c.name;
      EXPECT_EQ(frame.error().kind, c.fault) << c.name;
      if (c.fault == ReadFault::Kind::TooLong) {
        EXPECT_EQ(frame.error().text, "桥接帧长度异常");
      }
    }
  }
}

TEST(BridgeFrameTest, EightMebibytesAreOneFrameAndLargerInputIsSplit) {
  SocketPair pair;
  const std::string input(kMaxPayload + 10, 'q');
  // The payload is far larger than a socket buffer, so writing and reading have to run at the same
  // time.
  std::thread writer([&] {
    EXPECT_TRUE(write_input(pair.writer.get(), input).has_value());
    // The frame writer refuses the oversized payload instead of splitting it, and must do so
    // before sending a byte: the third read below finds the end of the stream.
    EXPECT_FALSE(write_frame(pair.writer.get(), kInputFrame, input).has_value());
    pair.writer.reset();
  });
  auto first = read_frame(pair.reader.get());
  auto second = read_frame(pair.reader.get());
  auto end = read_frame(pair.reader.get());
  // Joined before the first ASSERT, because returning from the test with the thread still joinable
  // would terminate the process.
  writer.join();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->payload.size(), kMaxPayload);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->payload, std::string(10, 'q'));
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(BridgeFrameTest, EmptyInputIsOneHeaderOnlyFrame) {
  SocketPair pair;
  ASSERT_TRUE(write_input(pair.writer.get(), "").has_value());
  pair.writer.reset();
  char bytes[16];
  // The buffer has room for more than five bytes, so anything sent after the header would show in
  // the count.
  EXPECT_EQ(::read(pair.reader.get(), bytes, sizeof(bytes)), 5);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x01\0\0\0\0", 5));
}

// A plain write to a closed socket raises SIGPIPE, which by default would kill the whole test
// program. The failure has to come back as a result.
TEST(BridgeFrameTest, WritingToAClosedPeerFailsWithoutASignal) {
  SocketPair pair;
  pair.reader.reset();
  EXPECT_FALSE(write_frame(pair.writer.get(), kInputFrame, "abc").has_value());
}

TEST(BridgeFrameTest, ResizePayloads) {
  EXPECT_EQ(parse_resize(resize_payload(100, 40)), (std::pair<std::uint16_t, std::uint16_t>{100, 40}));
  // The fifth byte is ignored: 10 00 is 16 columns and 05 00 is 5 rows. Fewer than four bytes give
  // no size.
  EXPECT_EQ(parse_resize(std::string("\x10\x00\x05\x00\xff", 5)),
            (std::pair<std::uint16_t, std::uint16_t>{16, 5}));
  EXPECT_FALSE(parse_resize(std::string("\x10\x00", 2)).has_value());
  EXPECT_FALSE(parse_resize(std::string("\x10\x00\x05", 3)).has_value());
}

TEST(BridgeFrameTest, ExitTexts) {
  // Blank text, the ideographic space U+3000 included, falls back to the default message. Other
  // text is trimmed at its ends but keeps inner line breaks. Bytes that are not valid UTF-8 are
  // replaced: a character cut short gives one mark, an encoded surrogate one for each of its three
  // bytes. The literal is split after \xff because the "b" would otherwise be read as another hex
  // digit.
  struct Case {
    std::string payload;
    std::string expected;
  } const cases[] = {
      {"", "管理员本地终端已退出"},
      {" \t\r\n\u3000", "管理员本地终端已退出"},
      {"\u3000 第一行\n第二行\n\n", "第一行\n第二行"},
      {"本地文件错误：启动本地终端失败：x", "本地文件错误：启动本地终端失败：x"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe4\xb8", "\uFFFD"},          // a character cut short
      {"\xed\xa0\x80z", "\uFFFD\uFFFD\uFFFDz"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(bridge_exit_text(c.payload), c.expected);
}

}  // namespace
}  // namespace velkanter::local_pty::bridge
