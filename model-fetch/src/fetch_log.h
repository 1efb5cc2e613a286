#pragma once
// The fetcher's log on stderr: every warning or error of the libraries it
// runs (ONNX Runtime's among them), one indented line each. The download
// layer's notes on retries stay out: the failure that ends the run says
// what went wrong.

namespace tavik::model_fetch {

void install_fetch_log();

}  // namespace tavik::model_fetch
