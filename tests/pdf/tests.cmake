# The commissioning report as PDF, its text read back with pdftotext
# (poppler-utils, from scripts/install-deps.sh); the helper program too.
add_executable(pdf_tests ${CMAKE_CURRENT_LIST_DIR}/pdf_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/commissioning_pdf_test.cpp)
target_compile_options(pdf_tests PRIVATE ${ST_WARNINGS})
target_link_libraries(pdf_tests PRIVATE sensortest_test_support sensortest_pdf GTest::gtest)
add_dependencies(pdf_tests sensortest-pdf)
target_compile_definitions(pdf_tests PRIVATE SENSORTEST_PDF_PROGRAM="$<TARGET_FILE:sensortest-pdf>")
st_discover_tests(pdf_tests)
