"""Steps of an end-to-end test whose back end has not landed in the application yet.

    PENDING = {"captions appear": "the live pipeline is not wired in yet"}
    step = pending_steps(PENDING)

    @step("captions appear")
    def check_captions(page): ...

A step named in PENDING is skipped with its reason (TAVIK_E2E_ALL=1 runs it anyway); every
other step runs and says that it passed. The entry goes once the step passes.
"""

import os


def pending_steps(pending):
    def step(name):
        def wrap(body):
            def run(*args, **kwargs):
                reason = pending.get(name)
                if reason and not os.environ.get("TAVIK_E2E_ALL"):
                    print(f"skipped: {name}: {reason}")
                    return None
                result = body(*args, **kwargs)
                print(f"passed: {name}")
                return result
            return run
        return wrap
    return step
