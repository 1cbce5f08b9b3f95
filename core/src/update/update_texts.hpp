#pragma once

#include "base/page_text.hpp"

// Every text the self-update module answers with, in one place, with the page's table of them
// at the end. Texts that end in ": " are followed by a cause.
namespace varnel {

// The manifest reader's texts, followed by where in the manifest (" at line 1, column 9").
inline constexpr const char* kManifestUnreadable = "unreadable manifest";
inline constexpr const char* kManifestSyntaxPrefix = "parse error at line ";
inline constexpr const char* kManifestWrongTypePrefix = "invalid type: ";
inline constexpr const char* kManifestDuplicatePrefix = "duplicate member `";
inline constexpr const char* kManifestNoVersion = "missing member `version`";
inline constexpr const char* kCryptoUnavailable = "crypto library unavailable";

// The manifest and the download.
inline constexpr const char* kArchiveTooSmall = "다운로드 크기가 비정상적으로 작습니다.";
inline constexpr const char* kArchiveTooLarge =
    "다운로드 크기가 허용 한도를 넘습니다 — 설치를 중단합니다.";
inline constexpr const char* kDigestMismatch =
    "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.";
inline constexpr const char* kDiskFullPrefix =
    "디스크 공간이 부족해 다운로드를 저장하지 못했습니다: ";
inline constexpr const char* kPartialWriteFailedPrefix = "받은 데이터를 저장하지 못했습니다: ";
inline constexpr const char* kWaitingForUnmetered =
    "데이터 요금이 드는 연결이라 자동 업데이트를 미룹니다 — 무제한 연결을 기다립니다.";

// The signature.
inline constexpr const char* kSignatureBase64Prefix = "서명 base64 디코드 실패: ";
inline constexpr const char* kSignatureTextPrefix = "서명 텍스트 디코드 실패: ";
inline constexpr const char* kSignatureParsePrefix = "서명 파싱 실패: ";
inline constexpr const char* kPublicKeyPrefix = "공개키 디코드 실패: ";
inline constexpr const char* kSignatureRejected =
    "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";
inline constexpr const char* kSignedVersionMismatch =
    "서명된 버전이 매니페스트의 버전과 다릅니다 — 설치를 거부합니다.";

// Installing. A step that fails on a path reads "<step> (<path>): <the system's text>".
inline constexpr const char* kInstallRunning = "이미 업데이트를 설치하는 중입니다.";
inline constexpr const char* kBundlePathUnresolved = "앱 번들 경로 해석 실패";
inline constexpr const char* kNotPortableBundle =
    "portable .app 번들이 아님 — mac 자동업데이트 중단.";
inline constexpr const char* kNoHoldingFolder = "앱 부모 경로 없음";
inline constexpr const char* kStagingNotMade = "스테이징 폴더를 만들지 못함";
inline constexpr const char* kStagingNotListed = "스테이징 폴더를 읽지 못함";
inline constexpr const char* kUnpackFailed = "tar 해제 실패";
inline constexpr const char* kNoNewBundle = "새 .app 번들을 찾지 못함";
inline constexpr const char* kNewBundleNotRunnable =
    "새 번들에 실행할 수 있는 런처가 없습니다 — 설치된 앱은 그대로 둡니다.";
inline constexpr const char* kBundleNotSetAside = "실행 중인 번들을 옆으로 옮기지 못함";
inline constexpr const char* kSwapFailedPrefix = "번들 교체 실패: ";
// The new bundle is in place, but starting it failed.
inline constexpr const char* kRelaunchFailed = "새 버전을 실행하지 못함";
// The new bundle's own version (its Info.plist) is not the announced one, or not newer;
// followed by that version.
inline constexpr const char* kBundleVersionNotAnnounced =
    "새 번들의 버전이 알린 버전과 다릅니다 — 설치를 거부합니다: ";
inline constexpr const char* kBundleVersionNotNewer =
    "새 번들이 실행 중인 버전보다 새롭지 않습니다 — 설치를 거부합니다: ";
inline constexpr const char* kInstallBackingOff =
    "이 업데이트의 설치가 최근에 실패했습니다 — 몇 시간 뒤에 다시 시도합니다.";

// The trial of an installed release and the way back.
inline constexpr const char* kTrialRunning =
    "방금 설치한 업데이트를 확인하는 중입니다 — 잠시 뒤에 다시 시도하세요.";
inline constexpr const char* kNoPreviousVersion = "되돌아갈 이전 버전이 없습니다.";
inline constexpr const char* kPreviousBundleGone =
    "이전 버전의 번들이 없어졌습니다 — 지금 버전을 그대로 씁니다.";
// Followed by the system's text.
inline constexpr const char* kReturnExchangeFailedPrefix =
    "이전 버전과 번들을 맞바꾸지 못했습니다: ";
inline constexpr const char* kUpdateStateUnwritablePrefix =
    "업데이트 상태 파일을 다루지 못했습니다: ";
inline constexpr const char* kPreviousNotStartedPrefix = "이전 버전을 실행하지 못했습니다: ";

// The page's table of this module. A new failure text gets a row here (see docs/architecture.md).
// A failed installation step is followed by kEngineRestartedSuffix, so those rows are prefixes.
inline constexpr PageText kUpdatePageTexts[] = {
    {"update.manifest_unreadable", kManifestUnreadable},
    {"update.manifest_unreadable", kManifestSyntaxPrefix, TextMatch::Prefix},
    {"update.manifest_unreadable", kManifestWrongTypePrefix, TextMatch::Prefix},
    {"update.manifest_unreadable", kManifestDuplicatePrefix, TextMatch::Prefix},
    {"update.manifest_unreadable", kManifestNoVersion, TextMatch::Prefix},
    {"update.crypto_unavailable", kCryptoUnavailable},
    {"update.archive_too_small", kArchiveTooSmall},
    {"update.archive_too_large", kArchiveTooLarge},
    {"update.digest_mismatch", kDigestMismatch},
    {"update.disk_full", kDiskFullPrefix, TextMatch::Prefix},
    {"update.partial_write_failed", kPartialWriteFailedPrefix, TextMatch::Prefix},
    {"update.waiting_for_unmetered", kWaitingForUnmetered},
    {"update.signature_base64", kSignatureBase64Prefix, TextMatch::Prefix},
    {"update.signature_text", kSignatureTextPrefix, TextMatch::Prefix},
    {"update.signature_unparsable", kSignatureParsePrefix, TextMatch::Prefix},
    {"update.public_key_unreadable", kPublicKeyPrefix, TextMatch::Prefix},
    {"update.signature_rejected", kSignatureRejected},
    {"update.signed_version_mismatch", kSignedVersionMismatch},
    {"update.install_running", kInstallRunning},
    {"update.bundle_path_unresolved", kBundlePathUnresolved, TextMatch::Prefix},
    {"update.not_portable_bundle", kNotPortableBundle, TextMatch::Prefix},
    {"update.no_holding_folder", kNoHoldingFolder, TextMatch::Prefix},
    {"update.staging_not_made", kStagingNotMade, TextMatch::Prefix},
    {"update.staging_not_listed", kStagingNotListed, TextMatch::Prefix},
    {"update.unpack_failed", kUnpackFailed, TextMatch::Prefix},
    {"update.no_new_bundle", kNoNewBundle, TextMatch::Prefix},
    {"update.new_bundle_not_runnable", kNewBundleNotRunnable, TextMatch::Prefix},
    {"update.bundle_not_set_aside", kBundleNotSetAside, TextMatch::Prefix},
    {"update.swap_failed", kSwapFailedPrefix, TextMatch::Prefix},
    {"update.relaunch_failed", kRelaunchFailed, TextMatch::Prefix},
    {"update.bundle_version_not_announced", kBundleVersionNotAnnounced, TextMatch::Prefix},
    {"update.bundle_version_not_newer", kBundleVersionNotNewer, TextMatch::Prefix},
    {"update.install_backing_off", kInstallBackingOff, TextMatch::Prefix},
    {"update.trial_running", kTrialRunning, TextMatch::Prefix},
    {"update.no_previous_version", kNoPreviousVersion, TextMatch::Prefix},
    {"update.previous_bundle_gone", kPreviousBundleGone},
    {"update.return_exchange_failed", kReturnExchangeFailedPrefix, TextMatch::Prefix},
    {"update.state_unwritable", kUpdateStateUnwritablePrefix, TextMatch::Prefix},
    {"update.previous_not_started", kPreviousNotStartedPrefix, TextMatch::Prefix},
};

// Not for the page on their own: parts of the texts above.
// After kUnpackFailed and ": ", most of them followed by ": " and the entry's name.
inline constexpr const char* kUnpackNotTarGz = "gzip 스트림 하나에 담긴 tar 아카이브가 아닙니다";
inline constexpr const char* kUnpackUnreadable = "아카이브를 읽을 수 없습니다";
inline constexpr const char* kUnpackTrailingBytes = "gzip 스트림 뒤에 다른 데이터가 있습니다";
inline constexpr const char* kUnpackTooLarge = "풀린 크기가 허용 한도를 넘습니다";
inline constexpr const char* kUnpackUnnamed = "이름을 읽을 수 없는 항목";
inline constexpr const char* kUnpackUnsafeName = "절대 경로이거나 '..'가 든 이름";
inline constexpr const char* kUnpackHardLink = "하드 링크";
inline constexpr const char* kUnpackUnsupportedKind = "파일, 폴더, 심볼릭 링크가 아닌 항목";
inline constexpr const char* kUnpackThroughLink = "앞서 풀린 링크를 거쳐 쓰려는 항목";
inline constexpr const char* kUnpackLinkOutside = "스테이징 폴더 밖을 가리키는 링크";
inline constexpr const char* kUnpackLinkUnresolvable = "끝까지 따라가 볼 수 없는 링크";
inline constexpr const char* kUnpackWriteFailed = "쓰기 실패";
// After kSwapFailedPrefix: which move failed.
inline constexpr const char* kExchangeFailed = "두 번들을 맞바꾸지 못함";
inline constexpr const char* kNewBundleNotMovedIn = "새 번들을 옮겨 넣지 못함";
inline constexpr const char* kOldBundleNotSetAside = "이전 번들을 백업 자리로 옮기지 못함";
// After kSwapFailedPrefix and its cause.
inline constexpr const char* kOldBundleLeftAtPrefix = " (이전 번들은 여기에 있습니다: ";
// After any failed installation step: whether the engine was started again.
inline constexpr const char* kEngineRestartedSuffix = " (엔진은 다시 띄웠습니다)";
inline constexpr const char* kEngineNotRestartedSuffix = " (엔진을 다시 띄우지 못했습니다)";

}  // namespace varnel
