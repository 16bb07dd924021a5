# Entry points. `make test` is what CI runs.
.PHONY: deps build test linux-test unit e2e sanitize tsan windows windows-deps windows-test windows-release demo run install bench fuzz fuzz-build \
	fuzz-short clean windows-installer windows-msi release deb

deps:
	@bash scripts/install-deps

# Prefix of every compile step; `make test` sets it to a lower priority.
NICE ?=

build: deps
	cmake --preset dev
	$(NICE) cmake --build --preset dev

# Every test, in two lanes side by side: the Linux one (unit suites,
# end-to-end tests, sanitizers, fuzzing) and the Windows one (the cross-build
# and its suites under Wine). Each lane alternates compiling with tests that
# mostly wait, so together they keep the cores busy; compiling yields to the
# tests running beside it. Each lane's output is prefixed with its name and
# kept whole in build/logs/.
test: deps
	@NICE="nice -n 10" bash scripts/side-by-side linux-test windows-test

linux-test: build
	ctest --preset dev
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory fuzz-short

unit: build
	ctest --preset dev -LE e2e

sanitize: deps
	cmake --preset sanitize
	$(NICE) cmake --build --preset sanitize
	ctest --preset sanitize -LE e2e

tsan: deps
	cmake --preset tsan
	$(NICE) cmake --build --preset tsan
	ctest --preset tsan -L concurrency

# The Windows test build, cross-built with mingw-w64: build/windows/src/fotoloom.exe
# (a debug build that checks for updates on this machine only) and the Windows
# suites. The third-party libraries are built once into a
# cache outside the tree (scripts/windows-deps says where).
windows-deps: deps
	$(NICE) bash scripts/windows-deps

windows: windows-deps
	cmake --preset windows -DFOTOLOOM_WINDOWS_DEPS="$$(bash scripts/windows-deps)"
	$(NICE) cmake --build --preset windows

# The Windows client to ship: optimised, stripped, with the product's build
# settings: build/windows-release/src/fotoloom.exe.
windows-release: windows-deps
	cmake --preset windows-release -DFOTOLOOM_WINDOWS_DEPS="$$(bash scripts/windows-deps)"
	cmake --build --preset windows-release --target fotoloom

# The Windows suites under Wine, in a private Wine environment.
windows-test: windows
	bash scripts/wine-env ctest --preset windows

# The end-to-end tests alone (`make test` runs them too, through ctest).
e2e: build
	ctest --preset dev -L e2e

# The client against a local stand-in of the service: builds it, starts the
# service and runs the client, on a virtual display when there is none
# (then it saves a screenshot and says where).
demo: deps
	bash demo/build.sh build/loopback
	/usr/bin/python3 demo/run.py build/loopback/src/fotoloom

# The release build against the real service address.
run: deps
	cmake --preset release
	cmake --build --preset release --target fotoloom
	./build/release/src/fotoloom

# The executable, its desktop entry, its icons and its metainfo, under PREFIX.
PREFIX ?= /usr/local
install: deps
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build --preset release --target fotoloom
	cmake --install build/release

# The Debian package of the release build (the files `make install` installs,
# under /usr, stripped, unsigned: `make release` signs its own):
# build/deb/fotoloom_<version>_amd64.deb.
deb: deps
	cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr
	$(NICE) cmake --build --preset release --target fotoloom
	bash scripts/deb --build build/release --out build/deb

# The per-user Windows installer (NSIS) of the release executable (built
# first when WINDOWS_EXE names no other), with WebView2Loader.dll from beside
# it or from the restored NuGet package in the cache; `windows-msi` the MSI
# package of the same files.
WINDOWS_RELEASE_EXE := build/windows-release/src/fotoloom.exe
WINDOWS_EXE ?= $(WINDOWS_RELEASE_EXE)
WEBVIEW2_LOADER ?=
WINDOWS_PACKAGES ?= build/windows-release/installer
WINDOWS_EXE_BUILD := $(if $(filter $(WINDOWS_RELEASE_EXE),$(WINDOWS_EXE)),windows-release)
# Authenticode signing of the Windows packages, here and in `release`:
# CERT=path.pfx [CERT_PASSWORD_FILE=file] [TIMESTAMP_URL=http://...]
# [TIMESTAMP_CA=file]. A password kept in the environment variable
# FOTOLOOM_CERT_PASSWORD is read from there, never from a command line.
SIGNING_ARGS = $(if $(CERT),--cert "$(CERT)") $(if $(CERT_PASSWORD_FILE),--cert-password-file "$(CERT_PASSWORD_FILE)") \
	$(if $(TIMESTAMP_URL),--timestamp-url "$(TIMESTAMP_URL)") $(if $(TIMESTAMP_CA),--timestamp-ca "$(TIMESTAMP_CA)")
windows-installer: $(WINDOWS_EXE_BUILD)
	bash scripts/windows-installer --exe $(WINDOWS_EXE) $(if $(WEBVIEW2_LOADER),--loader $(WEBVIEW2_LOADER)) \
		$(SIGNING_ARGS) --out $(WINDOWS_PACKAGES)/

windows-msi: $(WINDOWS_EXE_BUILD)
	bash scripts/windows-installer --kind msi --exe $(WINDOWS_EXE) \
		$(if $(WEBVIEW2_LOADER),--loader $(WEBVIEW2_LOADER)) $(SIGNING_ARGS) --out $(WINDOWS_PACKAGES)/

# One signed release: make release VERSION=x.y.z KEY=path/to/minisign.key
# [BASE_URL=https://...] [NOTES=...] [PUBKEY=file] [WINDOWS=off]
# [RELEASE_WINDOWS_EXE=file] [CERT=path.pfx ...] builds the Linux executable,
# its Debian package and the Windows installer for VERSION (the Windows part
# when the windows-release preset and its toolchain are there), signs them
# (the Windows packages with Authenticode too, given CERT: see SIGNING_ARGS)
# and writes latest.json into build/release-out/VERSION.
RELEASE_OUT ?= build/release-out
release: deps
	@bash scripts/release --version "$(VERSION)" --key "$(KEY)" --out "$(RELEASE_OUT)" \
		$(if $(BASE_URL),--base-url "$(BASE_URL)") $(if $(NOTES),--notes "$(NOTES)") \
		$(if $(PUBKEY),--pubkey "$(PUBKEY)") $(if $(WEBVIEW2_LOADER),--loader "$(WEBVIEW2_LOADER)") \
		$(if $(RELEASE_WINDOWS_EXE),--windows-exe "$(RELEASE_WINDOWS_EXE)") \
		$(if $(filter off,$(WINDOWS)),--no-windows) $(SIGNING_ARGS)

# libFuzzer targets (clang): a short bounded run for CI, a longer one by hand.
FUZZ_SECONDS ?= 600
fuzz-build: deps
	cmake --preset fuzz
	$(NICE) cmake --build --preset fuzz --target fuzz_targets

fuzz-short: fuzz-build
	bash fuzz/run 20

fuzz: fuzz-build
	bash fuzz/run $(FUZZ_SECONDS)

# Start-up, memory and idle cost against the baseline peer, and the
# micro-benchmarks; writes docs/performance.md. Never part of `make test`.
bench: deps
	bash bench/run

clean:
	rm -rf build
