#include "stream/outputs/frame_picture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "modules/picture_module.hpp"
#include "stream/diag.hpp"
#include "stream/frame/display_aspect.hpp"
#include "stream/frame_reader.hpp"
#include "stream/module_loader.hpp"

namespace tapestamp {
namespace {

constexpr std::size_t dif_block = 80;
constexpr std::size_t dif_sequence = 150 * dif_block;
// The id byte of the AAUX source pack that libdv reads, in audio block 3 of the first sequence.
constexpr std::size_t aaux_source_pack = 6 * dif_block + 3 * 16 * dif_block + 3;
// The picture's width as libdv decodes it, and its height per system.
constexpr int dv_width = 720;
constexpr int dv_height_625_50 = 576;
constexpr int dv_height_525_60 = 480;
// Good enough that a thumbnail shows no blocks, small enough for a page of many of them.
constexpr int jpeg_quality = 85;
// Where the shared memory holds the frame (with its padding), and after it the decoded
// picture.
constexpr std::size_t shared_frame_size =
    (FRAME_SIZE_625_50 + picture_frame_padding + 63) / 64 * 64;
constexpr std::size_t shared_picture_size =
    static_cast<std::size_t>(dv_width) * static_cast<std::size_t>(dv_height_625_50) * 2;
// A frame decodes in a few milliseconds; a decoding process silent for this long is stuck.
constexpr int decode_timeout_ms = 30000;

}  // namespace

shared_pages shared_pages::map(std::size_t size) {
  void* const base =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    return {};
  }
  return {static_cast<std::uint8_t*>(base), size};
}

shared_pages::shared_pages(shared_pages&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

shared_pages& shared_pages::operator=(shared_pages&& other) noexcept {
  if (this != &other) {
    if (base_ != nullptr) {
      ::munmap(base_, size_);
    }
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

shared_pages::~shared_pages() {
  if (base_ != nullptr) {
    ::munmap(base_, size_);
  }
}

bool video_blocks_present(const std::uint8_t* bytes, std::size_t size) {
  std::size_t video = 0;
  std::size_t expected = 0;
  for (std::size_t sequence = 0; sequence + dif_sequence <= size; sequence += dif_sequence) {
    // Blocks 0..5 are the header, subcode and VAUX; then nine times an audio block followed
    // by fifteen video blocks, whose first byte holds the section type 4 in its top bits.
    for (std::size_t block = 6; block < 150; ++block) {
      if ((block - 6) % 16 == 0) {
        continue;
      }
      ++expected;
      if ((bytes[sequence + block * dif_block] & 0xe0) == 0x80) {
        ++video;
      }
    }
  }
  return expected > 0 && video * 2 >= expected;
}

std::unique_ptr<frame_picture_maker> frame_picture_maker::open(std::string* err) {
  const auto* module = static_cast<const picture_module*>(
      load_module(picture_module_file, picture_module_entry, err));
  if (module == nullptr) {
    return nullptr;
  }
  if (module->abi != picture_module_abi) {
    *err = std::string(picture_module_file) + " is of another version (" +
           std::to_string(module->abi) + ", not " + std::to_string(picture_module_abi) + ")";
    return nullptr;
  }
  // Made here, on the thread that reads, so that libdv's one-time set-up of its shared tables
  // (in the first dv_decoder_new) is over before a picture is decoded on another thread;
  // after it, decoders share only tables that are read.
  dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
  shared_pages shared = shared_pages::map(shared_frame_size + shared_picture_size);
  picture_encoder* encoder = module->open_encoder();
  if (!decoder || !shared.mapped() || encoder == nullptr) {
    module->close_encoder(encoder);
    *err = "out of memory";
    return nullptr;
  }
  // A thumbnail needs every coefficient no more than a full picture does: the best quality
  // is libdv's default, kept so that the thumbnail is the picture a player shows.
  decoder->quality = DV_QUALITY_BEST;
  return std::unique_ptr<frame_picture_maker>(
      new frame_picture_maker(module, encoder, std::move(decoder), std::move(shared)));
}

frame_picture_maker::frame_picture_maker(const picture_module* module, picture_encoder* encoder,
                                         dv_decoder_ptr dv, shared_pages shared)
    : module_(module), encoder_(encoder), decoder_(std::move(dv)), shared_(std::move(shared)) {}

frame_picture_maker::~frame_picture_maker() {
  stop_decoding_process(false);
  module_->close_encoder(encoder_);
}

bool frame_picture_maker::start_decoding_process() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    if (!start_failed_) {
      start_failed_ = true;
      diag("socketpair() failed: %s\n", std::strerror(errno));
    }
    return false;
  }
  unique_fd mine(pair[0]);
  const unique_fd theirs(pair[1]);
  const pid_t child = ::fork();
  if (child == -1) {
    if (!start_failed_) {
      start_failed_ = true;
      diag("fork() failed: %s\n", std::strerror(errno));
    }
    return false;
  }
  if (child == 0) {
    serve(theirs.get());
  }
  child_ = child;
  socket_ = std::move(mine);
  return true;
}

void frame_picture_maker::serve(int socket) {
  // A fault ends this process at once, without handlers of the parent's (a sanitizer's
  // report, for one).
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    ::signal(fault, SIG_DFL);
  }
  // A damaged frame is no fault of the program's: it leaves no core file behind.
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The parent's descriptors stay the parent's: a pipe's reader sees its end when the parent
  // closes it, not when this process does. Standard error stays, for libdv's messages.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
  }
  ::close_range(3, static_cast<unsigned>(socket) - 1, 0);
  ::close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
  const std::uint8_t* const frame = shared_.data();
  std::uint8_t* const pixels = shared_.data() + shared_frame_size;
  for (;;) {
    char request = 0;
    const ssize_t got = ::recv(socket, &request, 1, 0);
    if (got == -1 && errno == EINTR) {
      continue;
    }
    if (got != 1) {
      ::_exit(0);
    }
    char decoded = 0;
    if (dv_parse_header(decoder_.get(), frame) >= 0) {
      std::uint8_t* planes[3] = {pixels, nullptr, nullptr};
      int pitches[3] = {dv_width * 2, 0, 0};
      dv_decode_full_frame(decoder_.get(), frame, e_dv_color_yuv, planes, pitches);
      decoded = 1;
    }
    if (::send(socket, &decoded, 1, MSG_NOSIGNAL) != 1) {
      ::_exit(0);
    }
  }
}

void frame_picture_maker::stop_decoding_process(bool kill) {
  socket_.reset();
  if (child_ == -1) {
    return;
  }
  if (kill) {
    ::kill(child_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(child_, &status, 0) == -1 && errno == EINTR) {
  }
  child_ = -1;
}

bool frame_picture_maker::decode_apart(const std::uint8_t* bytes, std::size_t size) {
  if (child_ == -1 && !start_decoding_process()) {
    return false;
  }
  std::memcpy(shared_.data(), bytes, size);
  const char request = 1;
  char decoded = 0;
  ssize_t got = -1;
  if (::send(socket_.get(), &request, 1, MSG_NOSIGNAL) == 1) {
    pollfd answer = {socket_.get(), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&answer, 1, decode_timeout_ms);
    } while (ready == -1 && errno == EINTR);
    if (ready == 1) {
      do {
        got = ::recv(socket_.get(), &decoded, 1, 0);
      } while (got == -1 && errno == EINTR);
    }
  }
  if (got != 1) {
    // A process that faulted (its end of the socket is closed) or is stuck is ended; the
    // next picture starts another.
    stop_decoding_process(true);
    return false;
  }
  return decoded == 1;
}

frame_picture frame_picture_maker::make(std::uint8_t* bytes, std::size_t size, int width) {
  frame_picture picture;
  dv_decoder_t* dv = decoder_.get();
  if (size < FRAME_SIZE_525_60 + picture_frame_padding) {
    return picture;
  }
  // libdv warns about a damaged audio header each time it parses one, and the reader has
  // parsed this frame already: with the copy's AAUX source pack hidden, this parse, which
  // the picture needs for its video alone, leaves the audio header alone and says nothing.
  bytes[aaux_source_pack] = 0xff;
  if (dv_parse_header(dv, bytes) < 0) {
    return picture;
  }
  const bool pal = dv_is_PAL(dv) != 0;
  const std::size_t frame_size = pal ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60;
  if (size < frame_size + picture_frame_padding || !video_blocks_present(bytes, frame_size)) {
    return picture;
  }
  dv_parse_packs(dv, bytes);
  picture.wide = frame_is_wide(dv);
  if (!decode_apart(bytes, frame_size + picture_frame_padding)) {
    return picture;
  }
  // Even dimensions: the encoder's chroma is subsampled by two.
  picture.width = width;
  picture.height = (width * (picture.wide ? 9 : 3) / (picture.wide ? 16 : 4) + 1) / 2 * 2;
  const picture_yuy2 in = {shared_.data() + shared_frame_size, dv_width,
                           pal ? dv_height_625_50 : dv_height_525_60, dv_width * 2};
  const std::uint8_t* jpeg = nullptr;
  std::size_t jpeg_size = 0;
  if (module_->encode(encoder_, &in, picture.width, picture.height, jpeg_quality, &jpeg,
                      &jpeg_size) == 0) {
    return picture;
  }
  picture.jpeg.assign(jpeg, jpeg + jpeg_size);
  picture.made = true;
  return picture;
}

}  // namespace tapestamp
