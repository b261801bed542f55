# The README's two commands: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_MAX_LEN ?= 1048576
# The project's own builds treat warnings as errors; a plain cmake build does not.
WERROR     ?= -DGLIMPSE_WERROR=ON

.PHONY: all deps build run test test-fast test-asan bench fuzz install clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Serves the bundled example on a free loopback port and shows it as the app's host would,
# printing the host callbacks; the server stops when the viewer has loaded (or failed).
RUN_DATA ?= $(BUILD)/run-data
run: build
	@set -e; url_file=$$(mktemp); \
	./$(BUILD)/glimpse serve examples/showcase --port 0 --seconds 120 > $$url_file 2>$(BUILD)/serve.log & server=$$!; \
	trap 'kill $$server 2>/dev/null; rm -f $$url_file' EXIT; \
	for i in $$(seq 100); do [ -s $$url_file ] && break; sleep 0.1; done; \
	url=$$(head -n 1 $$url_file); [ -n "$$url" ] || { echo "glimpse serve did not start"; cat $(BUILD)/serve.log; exit 1; }; \
	echo "== glimpse serve: $$url"; \
	printf 'ShowGlimpse\t%s\n' "$$url" | timeout 60 ./$(BUILD)/glimpse host --data-dir $(RUN_DATA) \
	  --exit-on velaSceneLoaded,velaSceneLoadingFailed 2>$(BUILD)/host.log; \
	echo "== host log: $(BUILD)/host.log"

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMPSE_SANITIZE=ON -DGLIMPSE_BENCH=OFF $(WERROR)

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-fast test-asan

bench: build
	@set -e; for b in $(BUILD)/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGLIMPSE_FUZZ=ON -DGLIMPSE_TESTS=OFF -DGLIMPSE_BENCH=OFF $(WERROR)

# Builds every fuzzer and runs each for FUZZ_SECONDS on its seed corpus, with inputs up to
# FUZZ_MAX_LEN bytes (enough to reach the depth and size limits) and the target's dictionary
# of record keys (fuzz/<name>.dict) when it has one.
fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for f in $(FUZZ_BUILD)/fuzz_*; do n=$$(basename $$f); \
	  mkdir -p fuzz-corpus/$$n; seeds=fuzz/corpus/$${n#fuzz_}; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  dict=fuzz/$${n#fuzz_}.dict; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) -print_final_stats=1 $$( [ -f $$dict ] && echo -dict=$$dict ) \
	    fuzz-corpus/$$n $$( [ -d $$seeds ] && echo $$seeds ); done

# Installs the program and its content below PREFIX (bin/glimpse, share/glimpse/content).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
