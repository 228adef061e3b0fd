#pragma once
// The end of a QPDF pipeline that only counts what flows into it, and gives
// up past a limit. The library catches some of what a pipeline throws while it
// decodes, so the refusal is kept as a flag to look at afterwards.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <stdexcept>

namespace tarnwell::tools {

class CountingPipeline : public Pipeline {
 public:
  explicit CountingPipeline(std::size_t limit) : Pipeline("stream measure", nullptr), limit_(limit) {}

  void write(unsigned char const*, size_t len) override {
    count_ += len;
    if (count_ > limit_) {
      over_ = true;
      throw std::length_error("the stream inflates too far");
    }
  }
  void finish() override {}

  std::size_t count() const { return count_; }
  bool over() const { return over_; }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  bool over_ = false;
};

// Decodes `stream` into `counter` at the level the library reads object and
// cross-reference streams at. A failure to decode is the library's to report
// when it reads the stream itself; whether the counter gave up is its flag.
inline void pipe_counted(QPDFObjectHandle stream, CountingPipeline& counter) {
  try {
    stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true, false);
  } catch (const std::exception&) {
  }
}

}  // namespace tarnwell::tools
