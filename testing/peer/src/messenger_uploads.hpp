// Chunked uploads: after BeginUpload, the chunks come as range requests (frames 0x40), each
// answered with a RangeReply (0x41). Every request is checked before anything is stored (the
// key, the account and its membership, the op, the header and the length, the offset, the chunk
// size, the chunk's Streebog-256 and at the last chunk the whole file's), so a refused chunk
// changes nothing and the same upload can go on. The messenger's range fault applies here.
//
// The whole file's Streebog-256 is kept running as the chunks come (UploadDigests), so that the
// check at the last chunk has only that chunk left to hash.
#pragma once

#include <gcrypt.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/messenger.hpp"
#include "korvenna/peer/peer.hpp"
#include "messenger_store.hpp"

namespace korvenna::peer::detail {

// The Streebog-256 of each unfinished upload's accepted bytes, kept as the chunks come. Large
// chunks are absorbed on a thread of the messenger's own while the session answers and the client
// prepares its next chunk; small ones at once. The worker reads the accepted bytes where the
// upload keeps them: an upload's buffer is reserved for its announced length at its first chunk,
// never grows beyond it and is never freed while the messenger lives, and the bytes already
// accepted are not written again.
class UploadDigests {
 public:
  UploadDigests() = default;
  UploadDigests(const UploadDigests&) = delete;
  UploadDigests& operator=(const UploadDigests&) = delete;
  ~UploadDigests();

  // Appends `data` to the upload's running digest; `data` must stay unchanged until the digest
  // is asked for or forgotten.
  void absorb(std::int64_t key, ByteView data);

  // The digest of everything absorbed followed by `tail`, once all of it has been absorbed; the
  // running digest itself stays as it was. Empty when libgcrypt could not make a digest.
  Bytes digest_with(std::int64_t key, ByteView tail);

  // Forgets a finished upload's digest.
  void finish(std::int64_t key);

 private:
  static constexpr std::size_t kInlineBytes = 64 * 1024;
  struct Digest {
    gcry_md_hd_t h = nullptr;  // touched by the worker only while `queued` > 0
    std::size_t queued = 0;
  };
  struct Job {
    Digest* digest;
    ByteView data;
  };

  // Called with the mutex held.
  Digest& digest(std::int64_t key);
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable absorbed_;
  std::map<std::int64_t, Digest> digests_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

// Checks one range request, stores its chunk when it passes and answers it (unless the range
// fault says otherwise).
void handle_range(Store& store, const MessengerFaults& faults, UploadDigests& digests, Session& s, const Bytes& p);

}  // namespace korvenna::peer::detail
