# Korvane: the commands of the README.
#   make run    install what is missing, build, start Korvane
#   make build  install what is missing, build the release into build/release/
#   make test   install what is missing, build with sanitizers, run every test
#   make tsan   the engine tests under ThreadSanitizer (not part of CI)

JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
.PHONY: deps build run test tsan screenshots clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	./build/release/korvane

# -g1: line tables are all a sanitizer report needs, at a third of the disk.
test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_BENCH=OFF \
	  "-DKORVANE_SANITIZE=address;undefined" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	cmake --build build/test -j $(JOBS)
	# intercept_tls_get_addr=0: the leak checker of Debian's GCC 12 misreads
	# the thread-local blocks of libraries loaded at run time (image plugins,
	# the codec module) under glibc 2.36 and crashes in its own tracer.
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_BENCH=OFF \
	  -DKORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	cmake --build build/tsan -j $(JOBS) --target test_scan test_scanners_local
	# Qt and the image libraries are not instrumented: their own locking is
	# invisible to the sanitizer, so only calls from our code are checked
	# (QImage scales and converts large pictures on Qt's thread pool).
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1 \
	  ctest --output-on-failure -j $(JOBS) -L 'scan'

screenshots: build
	QT_QPA_PLATFORM=offscreen ./build/release/main/korvane-screenshots build/screenshots

clean:
	rm -rf build
