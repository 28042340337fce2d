# The pinned PQClean sources that scripts/setup extracts into third_party/pqclean, built as one
# static library. PQClean's Keccak code exports unprefixed names (shake256, sha3_256, ...); every one
# is renamed with a forced-include header so that nothing else in the binary can bind to them.
set(PQCLEAN_DIR ${PROJECT_SOURCE_DIR}/third_party/pqclean)
if(NOT EXISTS ${PQCLEAN_DIR}/.version)
  message(FATAL_ERROR "third_party/pqclean is missing: run scripts/setup first")
endif()

set(pqclean_public_keccak
  shake128 shake128_absorb shake128_squeezeblocks shake128_ctx_clone shake128_ctx_release
  shake128_inc_init shake128_inc_absorb shake128_inc_finalize shake128_inc_squeeze
  shake128_inc_ctx_clone shake128_inc_ctx_release
  shake256 shake256_absorb shake256_squeezeblocks shake256_ctx_clone shake256_ctx_release
  shake256_inc_init shake256_inc_absorb shake256_inc_finalize shake256_inc_squeeze
  shake256_inc_ctx_clone shake256_inc_ctx_release
  sha3_256 sha3_256_inc_init sha3_256_inc_absorb sha3_256_inc_finalize sha3_256_inc_ctx_clone
  sha3_256_inc_ctx_release
  sha3_384 sha3_384_inc_init sha3_384_inc_absorb sha3_384_inc_finalize sha3_384_inc_ctx_clone
  sha3_384_inc_ctx_release
  sha3_512 sha3_512_inc_init sha3_512_inc_absorb sha3_512_inc_finalize sha3_512_inc_ctx_clone
  sha3_512_inc_ctx_release)
set(prefix_header ${PROJECT_BINARY_DIR}/pqclean/ruvo_pqclean_prefix.h)
set(prefix_text "/* Generated: renames PQClean's unprefixed Keccak symbols. */\n")
foreach(sym IN LISTS pqclean_public_keccak)
  string(APPEND prefix_text "#define ${sym} ruvo_pqclean_${sym}\n")
endforeach()
file(CONFIGURE OUTPUT ${prefix_header} CONTENT "${prefix_text}")

file(GLOB pqclean_kem_sources ${PQCLEAN_DIR}/ml-kem-768/*.c)
file(GLOB pqclean_dsa_sources ${PQCLEAN_DIR}/ml-dsa-65/*.c)
# ML-KEM and ML-DSA share file names (ntt.c, poly.c, ...) and include their own folder's headers,
# so each is a separate object library.
add_library(ruvo_pqclean_kem OBJECT ${pqclean_kem_sources})
target_include_directories(ruvo_pqclean_kem PRIVATE ${PQCLEAN_DIR}/ml-kem-768 ${PQCLEAN_DIR}/common)
add_library(ruvo_pqclean_dsa OBJECT ${pqclean_dsa_sources})
target_include_directories(ruvo_pqclean_dsa PRIVATE ${PQCLEAN_DIR}/ml-dsa-65 ${PQCLEAN_DIR}/common)
add_library(ruvo_pqclean_common OBJECT ${PQCLEAN_DIR}/common/fips202.c)
target_include_directories(ruvo_pqclean_common PRIVATE ${PQCLEAN_DIR}/common)
foreach(t ruvo_pqclean_kem ruvo_pqclean_dsa ruvo_pqclean_common)
  set_target_properties(${t} PROPERTIES C_STANDARD 99 C_VISIBILITY_PRESET hidden)
  target_compile_options(${t} PRIVATE -include ${prefix_header} -w)
endforeach()

add_library(ruvo_pqclean STATIC
  $<TARGET_OBJECTS:ruvo_pqclean_kem> $<TARGET_OBJECTS:ruvo_pqclean_dsa>
  $<TARGET_OBJECTS:ruvo_pqclean_common>)
# Consumers include "ml-kem-768/kem.h" and "ml-dsa-65/api.h"; PQCLEAN_randombytes is theirs to supply.
target_include_directories(ruvo_pqclean SYSTEM INTERFACE ${PQCLEAN_DIR})
