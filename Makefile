# Entry points. `make demo` builds and runs the main job; `make test` builds and
# runs the whole test suite. Both install missing packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
# Developer and CI builds treat warnings as errors; a plain `cmake` build does not.
WERROR ?= ON

.PHONY: deps build demo test test-asan test-tsan test-release bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBER_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/tamber demo $(DEMO_DIR)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# GCC 12's runtime takes a thread's dynamic TLS block that happens to start 16
# bytes into a page for one with an old glibc header, and its leak check then
# dies reading it at exit (the module is loaded with dlopen and has TLS):
# intercept_tls_get_addr=0 keeps it from guessing.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMBER_SANITIZE=address,undefined -DTAMBER_WERROR=$(WERROR) -DTAMBER_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS="$${ASAN_OPTIONS:+$$ASAN_OPTIONS:}intercept_tls_get_addr=0" \
	    ctest -j $(JOBS) --output-on-failure

# The threaded tests under ThreadSanitizer.
test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAMBER_SANITIZE=thread -DTAMBER_WERROR=$(WERROR) -DTAMBER_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="$${TSAN_OPTIONS:+$$TSAN_OPTIONS:}suppressions=$(CURDIR)/scripts/tsan.supp" \
	    ctest -j $(JOBS) --output-on-failure -L threads

# The suite as a packager builds it: a plain Release configuration, warnings
# left as warnings.
test-release: deps
	@cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=Release -DTAMBER_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-plain -j $(JOBS)
	@cd build-plain && ctest -j $(JOBS) --output-on-failure

# The performance table; e.g. `make bench BENCH_ARGS="--sizes 1,10 --dir /data"`.
bench: build
	@$(BUILD)/tamber-bench $(BENCH_ARGS)

clean:
	rm -rf build build-asan build-tsan build-plain
