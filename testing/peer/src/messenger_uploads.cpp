/*
 * Takes uploads in chunks from range frames and keeps a running Streebog-256 digest of each
 * upload's bytes. handle_range checks a chunk, appends it, passes it to UploadDigests and answers;
 * large chunks are digested on a worker thread, so the last request need only add its own bytes.
 * mutex_ guards the digests and the queue, but the digesting itself runs outside it. Queued jobs
 * only view the upload's buffer, which must therefore stay in place until they are done.
 */
#include "messenger_uploads.hpp"

#include <algorithm>
#include <string>

#include "korvenna/peer/gost.hpp"
#include "messenger_wire.hpp"

namespace korvenna::peer::detail {

UploadDigests::~UploadDigests() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // The worker may still be writing to a digest, so it must end before the handles are closed.
  // Jobs still queued are dropped.
  if (worker_.joinable()) worker_.join();
  for (auto& [key, d] : digests_) {
    if (d.h) gcry_md_close(d.h);
  }
}

void UploadDigests::absorb(std::int64_t key, ByteView data) {
  std::unique_lock lock(mutex_);
  Digest& d = digest(key);
  if (!d.h) return;
  // A small chunk is digested at once only if none is queued; otherwise it would overtake earlier
  // bytes and give a wrong digest.
  if (d.queued == 0 && data.size() < kInlineBytes) {
    gcry_md_write(d.h, data.data(), data.size());
    return;
  }
  ++d.queued;
  jobs_.push_back(Job{&d, data});
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  lock.unlock();
  work_.notify_one();
}

// Adds the tail to a copy, so a last chunk with a wrong sum leaves the running digest unchanged
// and can be sent again. On failure the result is empty and matches no 32-byte sum.
Bytes UploadDigests::digest_with(std::int64_t key, ByteView tail) {
  gcry_md_hd_t copy = nullptr;
  {
    std::unique_lock lock(mutex_);
    Digest& d = digest(key);
    absorbed_.wait(lock, [&] { return d.queued == 0; });
    if (!d.h || gcry_md_copy(&copy, d.h) != 0) return {};
  }
  gcry_md_write(copy, tail.data(), tail.size());
  const unsigned char* out = gcry_md_read(copy, GCRY_MD_STRIBOG256);
  Bytes result(out, out + 32);
  gcry_md_close(copy);
  return result;
}

void UploadDigests::finish(std::int64_t key) {
  std::unique_lock lock(mutex_);
  auto it = digests_.find(key);
  if (it == digests_.end()) return;
  // Queued jobs point to this entry, so it may be erased only once they are done.
  absorbed_.wait(lock, [&] { return it->second.queued == 0; });
  if (it->second.h) gcry_md_close(it->second.h);
  digests_.erase(it);
}

UploadDigests::Digest& UploadDigests::digest(std::int64_t key) {
  auto [it, fresh] = digests_.try_emplace(key);
  if (fresh && gcry_md_open(&it->second.h, GCRY_MD_STRIBOG256, 0) != 0) it->second.h = nullptr;
  return it->second;
}

void UploadDigests::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // Written without the lock: while queued is above 0, absorb only queues, and digest_with and
    // finish wait. Hence the count drops only afterwards.
    gcry_md_write(job.digest->h, job.data.data(), job.data.size());
    lock.lock();
    --job.digest->queued;
    absorbed_.notify_all();
  }
}

namespace {

std::uint64_t le(ByteView p, std::size_t at, int n) {
  std::uint64_t v = 0;
  // Lowest byte first: the bytes 02 01 give 258.
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[at + static_cast<std::size_t>(k)];
  return v;
}

void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
}

}  // namespace

void handle_range(Store& store, const MessengerFaults& faults, UploadDigests& digests, Session& s, const Bytes& p) {
  // Without the transfer number no reply could say which request it answers.
  if (p.size() < 9) {
    messenger_log_line("session " + std::to_string(s.id()) + ": a range request of " + std::to_string(p.size()) +
                       " bytes has no transfer number, dropped");
    return;
  }
  const std::uint8_t op = p[0];
  const std::uint64_t transfer = le(p, 1, 8);
  std::uint64_t extra_1 = 0, extra_2 = 0;
  auto reply = [&](RangeStatus status) {
    Bytes out;
    put_le(out, transfer, 8);
    out.push_back(static_cast<std::uint8_t>(status));
    put_le(out, extra_1, 8);
    put_le(out, extra_2, 8);
    put_le(out, 0, 4);
    s.send(frame_type::RangeReply, std::move(out));
  };
  if (p.size() < 11) return reply(RangeStatus::RangeErr);
  const std::size_t n = le(p, 9, 2);
  if (p.size() < 23 + n) return reply(RangeStatus::RangeErr);
  std::string key_text(p.begin() + 11, p.begin() + 11 + static_cast<std::ptrdiff_t>(n));
  const std::uint64_t offset = le(p, 11 + n, 8);
  const std::uint64_t length = le(p, 19 + n, 4);
  auto key = parse_key_text(key_text);
  auto it = key ? store.uploads.find(*key) : store.uploads.end();
  if (it == store.uploads.end()) return reply(RangeStatus::NotFound);
  StoredUpload& u = it->second;
  // Counted before the login check, so refused requests and plain queries also move towards the
  // faulty one.
  ++u.range_requests;
  if (faults.range != RangeFault::None && u.range_requests == faults.range_chunk) {
    switch (faults.range) {
      case RangeFault::None:
        break;
      case RangeFault::Status:
        return reply(faults.range_status);
      case RangeFault::Silence:
        return;
      case RangeFault::Close:
        s.close();
        return;
    }
  }
  auto login = store.logins.find(s.id());
  auto chat = store.chats.find(u.container_tenant_id);
  if (login == store.logins.end() || login->second != u.account_id || chat == store.chats.end() ||
      !Store::member(chat->second, u.account_id)) {
    return reply(RangeStatus::Forbidden);
  }
  // Set only after the checks above, so earlier refusals carry zeros.
  extra_1 = u.bytes.size();
  extra_2 = u.total_len;
  if (op == 1) return reply(RangeStatus::Ok);
  if (op != 2 && op != 3) return reply(RangeStatus::RangeErr);
  // 23 + n bytes of fixed fields and key, then a 32-byte chunk sum, make 55 + n; op 3 adds an
  // 8-byte total and a 32-byte file sum, making 95 + n.
  const std::size_t header = (op == 2 ? 55 : 95) + n;
  if (p.size() < header || p.size() - header != length) return reply(RangeStatus::RangeErr);
  if (u.complete || offset != u.bytes.size()) return reply(RangeStatus::RangeErr);
  const std::uint64_t chunk = std::max<std::uint32_t>(1, store.upload_chunk[u.upload_key]);
  const std::uint64_t end = offset + length;
  // With total 10 and chunk 4, op 2 brings bytes 0-4 and 4-8, and op 3 the last 2. A chunk that
  // reaches the total must use op 3.
  if (op == 2 && (length != chunk || end >= u.total_len)) return reply(RangeStatus::RangeErr);
  if (op == 3 && (end != u.total_len || length > chunk || le(p, 55 + n, 8) != u.total_len)) {
    return reply(RangeStatus::RangeErr);
  }
  ByteView data(p.data() + header, length);
  ByteView chunk_sum(p.data() + 23 + n, 32);
  if (!std::ranges::equal(gost::streebog256(data), chunk_sum)) return reply(RangeStatus::ChecksumErr);
  if (op == 3) {
    ByteView file_sum(p.data() + 63 + n, 32);
    if (!std::ranges::equal(digests.digest_with(u.upload_key, data), file_sum)) {
      return reply(RangeStatus::ChecksumErr);
    }
  }
  // The announced length is bounded by max_upload_bytes; taking it at once spares a large
  // upload its repeated regrowth.
  if (u.bytes.empty()) u.bytes.reserve(u.total_len);
  // Stays within the reserved length, so the buffer does not move under the worker.
  u.bytes.insert(u.bytes.end(), data.begin(), data.end());
  if (op == 3) {
    u.complete = true;
    digests.finish(u.upload_key);
  } else {
    // Views the stored bytes and not the frame, as the job may run after this call has returned.
    digests.absorb(u.upload_key, ByteView(u.bytes).subspan(offset));
  }
  extra_1 = u.bytes.size();
  reply(RangeStatus::Ok);
}

}  // namespace korvenna::peer::detail
