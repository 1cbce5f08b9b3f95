#pragma once

// Every text the self-update module answers with, in one place, so the page's error mapping
// has one source to follow. Texts that end in ": " are followed by a cause.
namespace varnel {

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

// Installing.
inline constexpr const char* kInstallRunning = "이미 업데이트를 설치하는 중입니다.";
inline constexpr const char* kBundlePathUnresolved = "앱 번들 경로 해석 실패";
inline constexpr const char* kNotPortableBundle =
    "portable .app 번들이 아님 — mac 자동업데이트 중단.";
inline constexpr const char* kNoHoldingFolder = "앱 부모 경로 없음";
inline constexpr const char* kUnpackFailed = "tar 해제 실패";
inline constexpr const char* kUnpackTooLarge = "풀린 크기가 허용 한도를 넘습니다";
inline constexpr const char* kUnpackLinkOutside = "스테이징 폴더 밖을 가리키는 링크";
inline constexpr const char* kNoNewBundle = "새 .app 번들을 찾지 못함";
inline constexpr const char* kNewBundleNotRunnable =
    "새 번들에 실행할 수 있는 런처가 없습니다 — 설치된 앱은 그대로 둡니다.";
inline constexpr const char* kSwapFailedPrefix = "번들 교체 실패: ";
inline constexpr const char* kOldBundleLeftAtPrefix = " (이전 번들은 여기에 있습니다: ";
inline constexpr const char* kEngineRestartedSuffix = " (엔진은 다시 띄웠습니다)";

}  // namespace varnel
