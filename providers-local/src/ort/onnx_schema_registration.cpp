// One registration of each ONNX operator schema per process.
//
// Debian's ONNX library registers every operator schema itself the first
// time its schema table is read, and Debian's ONNX Runtime registers the
// same schemas again when its first environment is made. The first model
// load then reads the table and every schema is offered a second time: the
// library refuses each one and prints "Schema error: Trying to register
// schema ... already registered" to standard error, some five hundred lines
// per process.
//
// Both registrations go through onnx::RegisterSchema, which ONNX Runtime and
// the ONNX library call through the dynamic linker. The definitions below,
// in the program itself, come first in symbol lookup: they pass each schema
// on to the library's own function with duplicates skipped, so whichever of
// the two registrations runs second adds nothing and says nothing.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace onnx {

class OpSchema;

namespace {

template <typename Fn>
Fn library_function(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) {
    // ONNX Runtime resolved its call to this name, so the ONNX library
    // defines it; without it no model could ever load.
    std::fprintf(stderr, "tavik: the ONNX library has no %s\n", symbol);
    std::abort();
  }
  return reinterpret_cast<Fn>(found);
}

}  // namespace

void RegisterSchema(OpSchema&& schema, int opset_version_to_load, bool /*fail_duplicate_schema*/,
                    bool fail_with_exception) {
  using Fn = void (*)(OpSchema&&, int, bool, bool);
  static const Fn library = library_function<Fn>("_ZN4onnx14RegisterSchemaEONS_8OpSchemaEibb");
  library(static_cast<OpSchema&&>(schema), opset_version_to_load, false, fail_with_exception);
}

void RegisterSchema(const OpSchema& schema, int opset_version_to_load, bool /*fail_duplicate_schema*/,
                    bool fail_with_exception) {
  using Fn = void (*)(const OpSchema&, int, bool, bool);
  static const Fn library = library_function<Fn>("_ZN4onnx14RegisterSchemaERKNS_8OpSchemaEibb");
  library(schema, opset_version_to_load, false, fail_with_exception);
}

}  // namespace onnx

namespace tavik::providers_local::ort {

// Referenced by the environment so that every program that makes one links
// the definitions above.
void link_single_schema_registration() {}

}  // namespace tavik::providers_local::ort
