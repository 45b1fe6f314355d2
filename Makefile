# Quick start: `make demo` and `make test`. Both install what is missing (Debian 12, as root)
# and build in ./build; `make test SANITIZE=1` builds and tests with ASan and UBSan in
# ./build-asan, `make test SANITIZE=thread` with ThreadSanitizer in ./build-tsan. `make fuzz`
# builds the parsers' libFuzzer targets with clang-14 in ./build-fuzz and runs each for
# FUZZ_SECONDS (tests/fuzz/run.sh). `make install` and `make uninstall`: see docs/install.md.

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DVARNO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(SANITIZE),thread)
BUILD ?= build-tsan
CMAKE_FLAGS += -DVARNO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench fuzz clean install uninstall

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo keeps the build's output in $(BUILD)/build.log and shows its progress: every tenth
# of the build and each library linked, then the whole log only when the build fails.
demo: deps
	@mkdir -p $(BUILD)
	@echo "== Building the drivers, their tests and tools in $(BUILD)/ (a first build takes minutes;" \
		"the output goes to $(BUILD)/build.log)"
	@{ { $(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt && cmake --build $(BUILD) -j $(JOBS); } 2>&1; \
		echo "build-status $$?"; } | tee $(BUILD)/build.log | tools/build-progress.awk \
		|| { cat $(BUILD)/build.log; echo "build failed"; exit 1; }
	@tools/demo.sh $(BUILD)

# The fair benchmark table (bench/README.md): `make bench LABEL=before`, results in $(BUILD)/bench-results.
bench: build
	BUILD=$(BUILD) bench/run_all.sh $(LABEL)

# Install: an optimised, stripped build of both libraries (in $(RELEASE_BUILD)) copied into
# $(DESTDIR)$(LIBDIR), Debian's folder of ODBC drivers by default, and registered with
# unixODBC from tools/odbcinst.ini.in. Registration changes the odbcinst.ini of $(ODBCSYSINI)
# when that is set, else the system's; with DESTDIR set and no ODBCSYSINI it is left to the
# package (a staged install must not touch the build machine's configuration). A DESTDIR
# install registered into a private ODBCSYSINI names the libraries where they lie.
PREFIX ?= /usr
MULTIARCH := $(shell dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null)
LIBDIR ?= $(PREFIX)/lib/$(if $(MULTIARCH),$(MULTIARCH)/,)odbc
RELEASE_BUILD ?= build-release
# GCC 12 warns of overlapping copies inside std::string at -O2 and above where there are
# none (its bug 105329); the warning would fail the build under -Werror.
RELEASE_FLAGS ?= -DCMAKE_CXX_FLAGS=-Wno-restrict
DRIVER_NAMES = "Tessaryn Vell for Progress 11 SQL-92 (Unicode)" "Tessaryn Vell for Progress 11 SQL-92"
REGISTER = $(if $(DESTDIR),$(ODBCSYSINI),yes)

# The drivers' own sections are registered once however often install runs: a section
# already there (from an earlier install, whatever its usage count) is taken out first, so
# one uninstall takes out what any number of installs registered.
UNREGISTER = for name in $(DRIVER_NAMES); do \
		n=0; while odbcinst -q -d -n "$$name" >/dev/null 2>&1 && [ $$n -lt 100 ]; do \
			odbcinst -u -d -n "$$name" >/dev/null || break; n=$$((n + 1)); done; \
	done

# The release build needs only the libraries' packages and builds only the libraries; its
# output goes to $(RELEASE_BUILD)/build.log, and the user sees its progress.
install:
	@tools/install-deps.sh libraries
	@mkdir -p $(RELEASE_BUILD)
	@echo "== Building the release libraries in $(RELEASE_BUILD)/ (the output goes to $(RELEASE_BUILD)/build.log)"
	@{ { env -u MAKEFLAGS -u MAKELEVEL cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNO_TESTS=OFF \
			$(RELEASE_FLAGS) && env -u MAKEFLAGS -u MAKELEVEL cmake --build $(RELEASE_BUILD) -j $(JOBS) \
			--target varnodw varnod; } 2>&1; echo "build-status $$?"; } | tee $(RELEASE_BUILD)/build.log \
		| tools/build-progress.awk || { cat $(RELEASE_BUILD)/build.log; echo "build failed"; exit 1; }
	@install -d "$(DESTDIR)$(LIBDIR)"
	@install -m 0644 -s $(RELEASE_BUILD)/libvarnodw.so $(RELEASE_BUILD)/libvarnod.so "$(DESTDIR)$(LIBDIR)/"
	@echo "== Installed libvarnodw.so and libvarnod.so in $(DESTDIR)$(LIBDIR)"
	@if [ -n "$(REGISTER)" ]; then \
		$(UNREGISTER); \
		tmp=$$(mktemp) && sed 's|@LIBDIR@|$(DESTDIR)$(LIBDIR)|g' tools/odbcinst.ini.in > "$$tmp" && \
		odbcinst -i -d -f "$$tmp" >/dev/null && rm -f "$$tmp" && \
		echo "== Registered both drivers in $$(odbcinst -j | sed -n 's/^DRIVERS\.*: //p')"; \
	else \
		echo "== Not registered (DESTDIR without ODBCSYSINI): run odbcinst -i -d -f with tools/odbcinst.ini.in"; \
	fi

uninstall:
	@if [ -n "$(REGISTER)" ]; then \
		$(UNREGISTER); \
		echo "== Unregistered both drivers from $$(odbcinst -j | sed -n 's/^DRIVERS\.*: //p')"; \
	fi
	@rm -f "$(DESTDIR)$(LIBDIR)/libvarnodw.so" "$(DESTDIR)$(LIBDIR)/libvarnod.so"
	@echo "== Removed libvarnodw.so and libvarnod.so from $(DESTDIR)$(LIBDIR)"
	@# The folders install made, while empty: under DESTDIR up to it, else the driver folder alone.
	@dir="$(DESTDIR)$(LIBDIR)"; stop="$(DESTDIR)"; \
	while [ -d "$$dir" ] && [ "$$dir" != "$${stop%/}" ] && rmdir "$$dir" 2>/dev/null; do \
		[ -n "$$stop" ] || break; dir=$$(dirname "$$dir"); \
	done; true

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps.sh fuzz
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || \
		CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DVARNO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release
