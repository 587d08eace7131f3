# Thin front end over scripts/bootstrap.sh and the CMake presets.
#   make demo   set up the machine, build hoist.app and run the installer's main job
#   make test   set up the machine, build, and run every test (normal and sanitizer builds)
#   make package        the self-contained release package (docs/packaging.md)
#   make package-check  that package run in a fresh Debian 12 root (as root)
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: demo test bootstrap build test-default test-asan test-tsan asan tsan format format-check \
	fresh-check clean load fuzz bench-e2e package package-check demo-package FORCE

demo: build
	@./scripts/demo.sh build/default

test: test-default test-asan test-tsan

bootstrap:
	@./scripts/bootstrap.sh

# What CMake reads when it configures. A preset's build folder is configured again when its
# stamp is missing or older than any of these, or when its generated Makefile is gone; the
# stamp is written only after a configure that succeeded, so a failed or interrupted one is
# simply run again by the next make.
CMAKE_INPUTS := CMakePresets.json $(wildcard cmake/*.cmake) \
	$(shell find . \( -path ./build -o -path ./.git \) -prune -o -name CMakeLists.txt -print)

define configure_preset
build/$(1)/hoist-configured.stamp: $$(CMAKE_INPUTS) $$(if $$(wildcard build/$(1)/Makefile),,FORCE) | bootstrap
	@rm -f $$@
	cmake --preset $(1)
	@touch $$@
endef
$(foreach preset,default asan tsan release,$(eval $(call configure_preset,$(preset))))

build: build/default/hoist-configured.stamp
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default -j $(CTEST_JOBS)

# Sanitizer builds run the tests labelled "sanitize": the modules with threads and parsers.
asan: build/asan/hoist-configured.stamp
	cmake --build --preset asan -j $(JOBS)

tsan: build/tsan/hoist-configured.stamp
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

# The release build made self-contained: build/release/hoist-<version>-linux-<arch>.tar.xz.
package: build/release/hoist-configured.stamp
	cmake --build --preset release -j $(JOBS)
	./scripts/package.sh build/release

# The package unpacked in a fresh Debian 12 root that has only a desktop's base, run through
# the whole job against the demo's server (needs root and the Debian mirror of /etc/apt).
package-check: package
	./scripts/package_check.sh build/release

# The demo with the packaged bundle of the release build.
demo-package: package
	@./scripts/demo.sh build/release

# Builds and tests a clone of HEAD in a fresh Debian 12 root (as root; takes many minutes).
fresh-check:
	./scripts/fresh_check.sh

# The sources git tracks, so nothing in the build folders is formatted or checked.
FORMATTED = git ls-files -z '*.cpp' '*.h' '*.c'

format:
	$(FORMATTED) | xargs -0 clang-format -i

format-check:
	@command -v clang-format >/dev/null || { echo "format-check: clang-format is not installed" >&2; exit 1; }
	@out=$$($(FORMATTED) | xargs -0 clang-format --dry-run --Werror 2>&1) && \
		{ echo "format-check: every tracked C/C++ file is formatted"; exit 0; }; \
	bad=$$(printf '%s\n' "$$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u); \
	echo "format-check: clang-format would change these files (run make format):"; \
	printf '%s\n' "$${bad:-$$out}" | sed 's/^/  /'; \
	exit 1

clean:
	rm -rf build
