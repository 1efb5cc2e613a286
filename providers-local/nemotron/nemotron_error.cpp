/*
 * Turns a NemotronError into one line of text by visiting the variant in m_kind and putting a
 * prefix for its kind before the details it carries.
 */
#include "tavik/providers_local/nemotron_error.h"

namespace tavik::providers_local {

namespace {

// Joins the lambdas into one visitor. The using line puts their call operators in one overload
// set, without which the call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string NemotronError::to_string() const {
  return std::visit(Overloaded{
                        [](const Io& e) { return "IO error: " + e.text; },
                        [](const Shape& e) { return "array shape error: " + e.text; },
                        [](const Mismatch& e) { return "model files mismatch: " + e.message; },
                        [](const Load& e) { return "cannot load " + e.path.string() + ": " + e.message; },
                        [](const Ort& e) { return "ort error: " + e.message; },
                    },
                    m_kind);
}

}  // namespace tavik::providers_local
