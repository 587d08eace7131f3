# Thin front end over scripts/bootstrap.sh and the CMake presets.
#   make demo   set up the machine, build hoist.app and run the installer's main job
#   make test   set up the machine, build, and run every test (normal and sanitizer builds)
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: demo test bootstrap build test-default test-asan test-tsan asan tsan format clean \
	load fuzz bench-e2e

demo: build
	@./scripts/demo.sh build/default

test: test-default test-asan test-tsan

bootstrap:
	@./scripts/bootstrap.sh

build/default/CMakeCache.txt: | bootstrap
	cmake --preset default

build: bootstrap build/default/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default -j $(CTEST_JOBS)

# Sanitizer builds run the tests labelled "sanitize": the modules with threads and parsers.
asan: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

tsan: bootstrap
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(CTEST_JOBS) -L sanitize

test-tsan: tsan
	ctest --preset tsan -j $(CTEST_JOBS) -L sanitize

# Heavier runs outside `make test`: many installers at once, bounded fuzzing, the whole-job
# benchmark. FUZZ_SECONDS and LOAD_RUNS tune them.
load: build
	HOIST_LOAD_RUNS=$(or $(LOAD_RUNS),50) build/default/tests/load/hoist_load_test

fuzz: bootstrap
	./fuzz/run.sh $(or $(FUZZ_SECONDS),60)

bench-e2e: build
	./bench/e2e/launch_to_running.sh build/default

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build
