# A thin wrapper over CMake and CTest: `make run`, `make test`, `make bench`.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= 2

.PHONY: all deps build run test bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKLADDO_TESTS=OFF -DKLADDO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@if [ -x $(BUILD)/kladdo ]; then ./$(BUILD)/kladdo; \
	else echo "Kladdo has no window yet: the drawing core is built, the window comes next."; fi

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLADDO_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

bench: build
	./$(BUILD)/bench/kladdo_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
