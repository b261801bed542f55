# The README's two commands: `make run` and `make test` (and `make play` for the window). All
# install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_MAX_LEN ?= 1048576
# The project's own builds treat warnings as errors; a plain cmake build does not.
WERROR     ?= -DGLIMPSE_WERROR=ON

.PHONY: all deps build run play test test-fast test-asan bench fuzz install clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Renders the bundled example headlessly into out/showcase/ (PNG frames, contact sheet, MP4)
# through `glimpse render`, printing the host callbacks and where the frames are.
RUN_OUT  ?= out/showcase
RUN_DATA ?= $(BUILD)/run-data
run: build
	@rm -rf $(RUN_OUT); mkdir -p $(RUN_OUT)
	@./$(BUILD)/glimpse render examples/showcase --out $(RUN_OUT) --mp4 --data-dir $(RUN_DATA) 2>$(BUILD)/render.log
	@echo "== frames, contact sheet and MP4 in $(RUN_OUT)/ (contact-sheet.png, glimpse.mp4); log: $(BUILD)/render.log"

# Opens the bundled example in a desktop window.
play: build
	./$(BUILD)/glimpse play examples/showcase --data-dir $(RUN_DATA)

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
