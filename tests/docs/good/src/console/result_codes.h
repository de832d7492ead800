// SPDX-License-Identifier: Apache-2.0
constexpr ResultCode ZRERR_ONE = -101;
// A plain std::int32_t, where the constant above is a ResultCode.
constexpr std::int32_t BLERR_THREE = -3;
