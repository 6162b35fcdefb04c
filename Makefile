# One command each: make test, make bench, make fuzz. Every target installs what is missing first.
BUILD       ?= build
BENCH_BUILD ?= build-bench
# What `make run` starts and `make install` installs: a Release build of the executable alone.
RUN_BUILD   ?= build-release
PREFIX      ?= /usr/local
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)
WERROR      := $(if $(CI),ON,OFF)
# Check: -O1 without debug information (see CMakeLists.txt); RelWithDebInfo for a debugger.
BUILD_TYPE  ?= Check
CMAKE_FLAGS := -G Ninja -DQUORVEL_WERROR=$(WERROR)

.PHONY: deps configure build test release run install bench fuzz clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_BENCH=OFF

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The optimised program a user runs, in its own folder: no tests or benchmarks are built for it.
release: deps
	cmake -S . -B $(RUN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RUN_BUILD) -j $(JOBS)

# Starts the application on the current display (ARGS are passed on, e.g. ARGS=--demo).
run: release
	$(RUN_BUILD)/src/app/quorvel $(ARGS)

# The executable, its desktop launcher and icon under CMAKE_INSTALL_PREFIX (PREFIX=... to choose; the
# program is built for that place, since launch at login names the installed executable).
install: release
	cmake --install $(RUN_BUILD)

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
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(RUN_BUILD)
