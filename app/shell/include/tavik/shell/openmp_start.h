#pragma once
// OpenMP (under ggml, so under every Whisper decode and the built-in
// model) reads its settings when the library loads, before main runs, so a
// setting made from main never reaches it. The program therefore starts
// itself once more with them in its environment.
//
// Thread contract: call first thing in main, before any thread exists.

namespace tavik::shell {

// The OpenMP settings the program runs with: waiting workers sleep
// (OMP_WAIT_POLICY=PASSIVE) unless the user chose a policy, and one thread
// for libraries that take OpenMP's default team (OMP_NUM_THREADS=1).
// Returns true when a wait policy is in the environment already; otherwise
// sets both and starts /proc/self/exe again with the same arguments (the
// same process), and returns false only when that start failed: the
// program then goes on as it is. The programs it starts inherit them.
bool start_with_openmp_settings(char** argv);

}  // namespace tavik::shell
