#pragma once
// Folders of the test tree, fixed when the build is configured. The values live in a generated
// source of the support library, so that no compile line of a test carries an absolute path and
// every clone of the project shares the compiler cache. Included into every test source.
extern const char quorrel_tests_dir[];
extern const char quorrel_test_erp_dir[];
extern const char quorrel_test_artifacts_dir[];
#define QUORREL_TESTS_DIR quorrel_tests_dir
#define QUORREL_TEST_ERP_DIR quorrel_test_erp_dir
#define QUORREL_TEST_ARTIFACTS_DIR quorrel_test_artifacts_dir
