#pragma once
// A libharu document whose failures become exceptions: the library reports
// them to a handler, and every step checks what was recorded.
#include <hpdf.h>

#include <filesystem>
#include <string>

namespace tarnwell::tools {

class HpdfDoc {
 public:
  HpdfDoc();
  ~HpdfDoc();
  HpdfDoc(const HpdfDoc&) = delete;
  HpdfDoc& operator=(const HpdfDoc&) = delete;

  HPDF_Doc get() const { return doc_; }
  // Throws a 500 ToolError when the library reported a failure since the last check.
  void check();
  void save(const std::filesystem::path& file);

 private:
  static void on_error(HPDF_STATUS error, HPDF_STATUS detail, void* self);
  HPDF_Doc doc_ = nullptr;
  HPDF_STATUS error_ = 0, detail_ = 0;
};

}  // namespace tarnwell::tools
