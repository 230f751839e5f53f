// An in-memory Asio stream for tests and the fuzzer: reads are served from a fixed byte string in
// chunks of chosen sizes, then the stream ends (EOF) or fails with a chosen error; writes are
// collected. Completions are posted, as a socket's would be.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvenna::transport::testing {

namespace asio = boost::asio;

class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;

  MemoryStream(executor_type ex, std::vector<std::uint8_t> input) : ex_(std::move(ex)), input_(std::move(input)) {}

  // The size of each successive read (cycled); 0 means "as much as asked".
  void set_chunks(std::vector<std::size_t> chunks) { chunks_ = std::move(chunks); }
  // What the stream reports once the input is used up.
  void set_end_error(boost::system::error_code ec) { end_error_ = ec; }
  // The largest number of bytes a write accepts (0: all); lets a test see partial writes.
  void set_write_limit(std::size_t n) { write_limit_ = n; }
  // After `n` written bytes, every write takes nothing (and reports no error).
  void stall_writes_after(std::size_t n) { stall_after_ = n; }

  std::size_t consumed() const { return pos_; }
  const std::vector<std::uint8_t>& written() const { return written_; }
  executor_type get_executor() const { return ex_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, MutableBuffers b) {
          std::size_t want = asio::buffer_size(b);
          boost::system::error_code ec;
          std::size_t n = 0;
          if (want == 0) {
          } else if (pos_ >= input_.size()) {
            ec = end_error_;
          } else {
            std::size_t chunk = chunks_.empty() ? 0 : chunks_[next_chunk_++ % chunks_.size()];
            n = std::min(want, input_.size() - pos_);
            if (chunk != 0) n = std::min(n, chunk);
            asio::buffer_copy(b, asio::buffer(input_.data() + pos_, n));
            pos_ += n;
          }
          asio::post(ex_, asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, ConstBuffers b) {
          std::size_t n = asio::buffer_size(b);
          if (write_limit_ != 0) n = std::min(n, write_limit_);
          if (stall_after_) n = std::min(n, *stall_after_ - std::min(*stall_after_, written_.size()));
          std::size_t old = written_.size();
          written_.resize(old + n);
          asio::buffer_copy(asio::buffer(written_.data() + old, n), b, n);
          asio::post(ex_, asio::append(std::move(handler), boost::system::error_code(), n));
        },
        token, buffers);
  }

 private:
  executor_type ex_;
  std::vector<std::uint8_t> input_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> chunks_;
  std::size_t next_chunk_ = 0;
  boost::system::error_code end_error_ = asio::error::eof;
  std::size_t write_limit_ = 0;
  std::optional<std::size_t> stall_after_;
  std::vector<std::uint8_t> written_;
};

}  // namespace korvenna::transport::testing
