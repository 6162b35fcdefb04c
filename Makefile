# One command each: make test, make bench, make fuzz. Every target installs what is missing first.
BUILD       ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)
WERROR      := $(if $(CI),ON,OFF)
# Check: -O1 without debug information (see CMakeLists.txt); RelWithDebInfo for a debugger.
BUILD_TYPE  ?= Check
CMAKE_FLAGS := -G Ninja -DQUORVEL_WERROR=$(WERROR)

.PHONY: deps configure build test run bench fuzz clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_BENCH=OFF

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Starts the application on the current display (ARGS are passed on, e.g. ARGS=--demo).
run: build
	$(BUILD)/src/app/quorvel $(ARGS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benches
	@set -e; for b in $(BENCH_BUILD)/bench/bench_*; do echo "== $$b"; $$b $(BENCH_ARGS); done

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQUORVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@set -e; for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  seeds=fuzz/corpus/$${name#fuzz_}; [ -d $$seeds ] || seeds=; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$name $$seeds; \
	done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
