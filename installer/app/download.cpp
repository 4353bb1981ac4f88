#include "app/download.hpp"

#include <cstring>
#include <thread>

#include "app/digest_thread.hpp"
#include "app/fetch.hpp"
#include "app/http.hpp"
#include "app/log.hpp"
#include "app/optional_thread.hpp"
#include "app/setup_writer.hpp"
#include "app/text.hpp"
#include "app/verify.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

// The body of the setup: reserved once at the announced size, never copied
// while it grows, never longer than that size. For a prehashed signature the
// digest is taken as the chunks arrive, so the check need not read it again.
// The bytes are written into an unnamed file as they arrive, so that saving
// the checked setup only gives that file its name. Each helper thread that
// the system refuses leaves its work to the receiving thread.
class SetupBuffer {
 public:
  explicit SetupBuffer(bool hash_while_receiving) : hash_while_receiving_(hash_while_receiving) {}
  SetupBuffer(const SetupBuffer&) = delete;
  SetupBuffer& operator=(const SetupBuffer&) = delete;
  // The caller goes on while the pages are given back.
  ~SetupBuffer() { release(); }

  bool reserve(std::uint64_t capacity) {
    release();
    block_ = os::MemoryBlock::reserve(capacity);
    if (!block_) return false;
    if (hash_while_receiving_) hasher_.emplace(block_->data());
    // Without unnamed files the checked bytes are written out whole, as before.
    // Without room set aside the writes find it as they go, and a disk that
    // is full fails them: after the checks, as it would fail the whole write.
    if (auto file = os::UnnamedFile::create(os::temp_dir(), true)) {
      (void)file->allocate(capacity);
      writer_.emplace(block_->data(), std::move(file).value());
    }
    // Its pages are mapped ahead of the body, which then fills them without
    // faulting them in one by one; the body need not wait for that, unless
    // no thread can be had for it. Last, since a thread made while the pages
    // are mapped waits for them.
    populating_ = optional_thread([block = &*block_] { block->populate(); });
    if (!populating_) block_->populate();
    return true;
  }
  // False (and nothing appended) when the chunk would pass the capacity.
  bool append(std::string_view chunk) {
    if (!block_ || chunk.size() > block_->size() - size_) return false;
    std::memcpy(block_->data() + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
    if (hasher_) hasher_->advance(size_);
    if (writer_) writer_->advance(size_);
    return true;
  }
  std::uint64_t size() const { return size_; }
  std::string_view bytes() const { return {block_ ? block_->data() : nullptr, size_}; }

  // The same checks, texts and order whichever way the digest is had.
  Status verify(std::string_view signature, std::string_view key) {
    if (hasher_) return verify_setup_digest(bytes(), hasher_->finish(), signature, key);
    return verify_setup(bytes(), signature, key);
  }

  // Puts the bytes under `path`: names the file written while they arrived,
  // or writes them whole where there is none or it cannot take the name.
  Result<os::ProgramFile> save(const std::string& path) {
    if (writer_) {
      if (auto written = writer_->finish(); !written) return written.failure();
      if (auto linked = writer_->link(path)) return linked;
    }
    return os::write_program(path, bytes());
  }

 private:
  void release() {
    writer_.reset();  // they use the block: they go first
    hasher_.reset();
    populating_.reset();
    if (block_) os::MemoryBlock::release_in_background(std::move(*block_));
    block_.reset();
  }

  bool hash_while_receiving_;
  std::optional<os::MemoryBlock> block_;
  std::optional<std::jthread> populating_;  // after the block: they go first
  std::optional<DigestThread> hasher_;
  std::optional<SetupWriter> writer_;
  std::uint64_t size_ = 0;
};

// Sends received / total * 0.7, at most once per interval, as chunks arrive.
class DownloadProgress {
 public:
  DownloadProgress(ProgressChannel* channel, std::uint64_t total,
                   std::chrono::milliseconds interval)
      : channel_(channel), total_(total), interval_(interval) {}
  void start() { last_ = os::monotonic_now(); }
  void received(std::uint64_t count) {
    auto now = os::monotonic_now();
    if (now - last_ < interval_) return;
    last_ = now;
    send_progress(channel_, static_cast<double>(count) / static_cast<double>(total_) * DOWNLOADED);
  }

 private:
  ProgressChannel* channel_;
  std::uint64_t total_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_;
};

// GETs the setup into `buffer`; every failure carries its stage prefix.
Status receive_setup(HttpClient& client, const Pointer& pointer, SetupBuffer& buffer,
                     DownloadProgress& progress) {
  bool too_long = false, unreserved = false;
  ResponseHandler handler{[&] {
                            unreserved = !buffer.reserve(pointer.setupSize);
                            progress.start();
                          },
                          [&](std::string_view chunk) {
                            if (unreserved || !buffer.append(chunk)) {
                              too_long = !unreserved;
                              return false;
                            }
                            progress.received(buffer.size());
                            return true;
                          }};
  Status sent = client.get(pointer.url, std::nullopt, handler);
  if (unreserved) {
    return download_error("cannot reserve " + std::to_string(pointer.setupSize) + " bytes");
  }
  if (too_long) {
    return error("verify: longer than setup.json's " + std::to_string(pointer.setupSize) +
                 " bytes");
  }
  if (!sent) return download_error(sent.error());
  if (buffer.size() != pointer.setupSize) {
    return download_error("cut short at " + std::to_string(buffer.size()) + " of " +
                          std::to_string(pointer.setupSize) + " bytes");
  }
  return {};
}

}  // namespace

Error download_error(std::string text) { return error("download: " + std::move(text)); }

void report_verified(ProgressChannel* channel) { send_progress(channel, DOWNLOADED); }

Result<DownloadedSetup> download_setup(ProgressChannel* channel, const Settings& settings,
                                       WorkFolder& work) {
  auto client = http_client(settings);
  if (!client) return download_error(client.error());
  auto pointer = fetch_setup_json(client.value(), std::nullopt, settings);
  if (!pointer) return pointer.failure();
  log(std::string(RELEASE_CHANNEL) + ": " + one_line(pointer->version + " from " + pointer->url));

  SetupBuffer buffer(is_prehashed_signature(pointer->signature));
  DownloadProgress progress(channel, pointer->setupSize, settings.progress_interval);
  if (auto received = receive_setup(client.value(), pointer.value(), buffer, progress); !received) {
    return received.failure();
  }
  if (auto verified = buffer.verify(pointer->signature, settings.updater_key); !verified) {
    return verified.failure();
  }
  report_verified(channel);

  auto folder = save_error(work.make());
  if (!folder) return folder.failure();
  std::string path = join_path(folder.value(), SETUP_FILE);
  auto saved = save_error(buffer.save(path));
  if (!saved) return saved.failure();
  log("downloaded and verified " + std::to_string(buffer.size()) + " bytes");
  return DownloadedSetup{std::move(pointer).value(), path, std::move(saved).value()};
}

}  // namespace setup
