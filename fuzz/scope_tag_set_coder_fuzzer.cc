// Decodes arbitrary bytes as the encoded form of a scope tag set, the form
// in which a lookup's tags arrive from elsewhere. What decodes must encode
// again to an equal wrapper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/ObjectModel/system_log_sink.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set_codable_wrapper.h"
#include "Shared/error_handler/dlk_error_handler.h"

namespace {

// Drops system-log lines, so refused inputs do not fill the machine's log.
class NullSink : public tsq_shared::SystemLogSink {
 public:
  bool IsTypeEnabled(std::string_view,
                     std::string_view,
                     tsq_shared::SystemLogType) override {
    return false;
  }
  void Write(std::string_view,
             std::string_view,
             tsq_shared::SystemLogType,
             std::string_view) override {}
};

// Refused inputs are faults; count them rather than end the run.
void Prepare() {
  static bool prepared = [] {
    static NullSink sink;
    tsq_shared::SetDefaultSystemLogSinkForTesting(&sink);
    tsq_shared::RNLLogMultiplexer::SharedInstance()->SetCaptureCallStack(false);
    tsq_shared::DLKErrorHandler::SharedInstance()->set_error_handler_block(
        [](const tsq_shared::DLKErrorDescription&) {});
    return true;
  }();
  (void)prepared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  nlohmann::json encoded =
      nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/
                            false);
  if (encoded.is_discarded())
    return 0;
  auto wrapper =
      tsq_shared::SRLScopeTagSetCodableWrapper::CreateWithCoder(encoded);
  if (!wrapper)
    return 0;
  std::optional<nlohmann::json> again = wrapper->Encode();
  if (!again)
    abort();
  auto round_trip =
      tsq_shared::SRLScopeTagSetCodableWrapper::CreateWithCoder(*again);
  if (!round_trip || !round_trip->IsEqual(*wrapper) ||
      round_trip->Hash() != wrapper->Hash()) {
    abort();
  }
  // As a lookup would use it.
  tsq_shared::SRLScopeTagSetCreateWithTags(wrapper->tags());
  return 0;
}
