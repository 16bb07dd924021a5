# Entry points. `make test` is what CI runs.
.PHONY: deps build test unit e2e sanitize tsan demo run install bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev

# Every test: unit suites, end-to-end tests, sanitizers.
test: build
	ctest --preset dev
	$(MAKE) --no-print-directory sanitize

unit: build
	ctest --preset dev -LE e2e

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize -LE e2e

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -L concurrency

clean:
	rm -rf build
