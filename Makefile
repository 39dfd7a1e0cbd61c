# A thin wrapper over CMake, CTest and CPack: `make run`, `make test`,
# `make bench`, `make package`.
BUILD      ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
SUITE      ?= ../shared/bmpsuite
# As many jobs as the machine has cores, for the build and for ctest.
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run test bench compare-open compare-startup compare-throttled package fuzz screenshot clean

all: build

deps:
	@scripts/install-deps

# The program alone: what `make run` needs and nothing more.
build:
	@scripts/install-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKLADDO_TESTS=OFF -DKLADDO_BENCH=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/kladdo

# The tests build with the sanitizers; they also check the package.
test: package
	@scripts/install-deps test
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLADDO_SANITIZE=ON \
	    -DKLADDO_PACKAGE_DIR=$(abspath $(BUILD)) -DKLADDO_BMPSUITE=$(abspath $(SUITE))
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS); status=$$?; \
	    suite="$${KLADDO_BMPSUITE:-$(abspath $(SUITE))}"; \
	    [ -d "$$suite/g" ] || echo "Note: the BMP Suite is not at $$suite: the tests that read it were skipped (make test SUITE=/path/to/bmpsuite)."; \
	    exit $$status

bench:
	@scripts/install-deps bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKLADDO_TESTS=OFF -DKLADDO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	./$(BUILD)/bench/kladdo_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

# Opening a large BMP through the Open dialog, Kladdo against mtPaint and
# KolourPaint, on an X server of its own: RUNS runs (5) of each.
compare-open:
	@scripts/install-deps peers bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKLADDO_TESTS=OFF -DKLADDO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	BUILD=$(BUILD) bench/open-peers

# Start-up to the first painted frame: Kladdo against a bare Qt window, in
# the process, headless and on an X server of its own; then against the
# bare window, gnome-paint and mtPaint seen from outside: RUNS runs (15).
compare-startup:
	@scripts/install-deps peers bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKLADDO_TESTS=OFF -DKLADDO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	BUILD=$(BUILD) bench/startup

# Opening a large BMP from storage slowed to a few MiB/s, cold, the wait
# of a program that opens the file to write meanwhile, and the longest
# time the window goes without answering as it opens, grows and saves:
# RUNS runs (3); PARTS chooses among picture, writer and stall. As root:
# the reads are slowed through a cgroup.
compare-throttled:
	@scripts/install-deps bench throttled
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKLADDO_TESTS=OFF -DKLADDO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	BUILD=$(BUILD) bench/throttled-open

# $(BUILD)/kladdo_<version>_amd64.deb, from the Release build.
package: build
	@scripts/install-deps package
	cd $(BUILD) && cpack -G DEB

# docs/screenshot.png, from the real program driven on its own X server.
screenshot: build
	@scripts/install-deps screenshot
	scripts/screenshot $(BUILD)/kladdo docs/screenshot.png

# Runs the BMP reader's fuzzer for FUZZ_SECONDS, seeded with the BMP Suite
# and the inputs that once failed; new failures land in $(FUZZ_BUILD)/.
fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLADDO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target bmp_reader_fuzzer
	mkdir -p $(FUZZ_BUILD)/corpus
	-cp $(SUITE)/[gqbx]/*.bmp $(FUZZ_BUILD)/corpus/ 2>/dev/null
	cp fuzz/regressions/* $(FUZZ_BUILD)/corpus/
	cd $(FUZZ_BUILD) && ./fuzz/bmp_reader_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 corpus

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD)
