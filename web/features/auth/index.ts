// Sign-in, registration and mailed-link pages of a self-hosted, iCloud or cloud server.
export { LoginPage } from './LoginPage';
export { RegisterPage } from './RegisterPage';
export { VerifyEmailPage } from './VerifyEmailPage';
export { ForgotPasswordPage } from './ForgotPasswordPage';
export { ResetPasswordPage } from './ResetPasswordPage';
export { accountApi } from './account-api';
export { SITE_LANGUAGES, agreementLinks, helpLink, isInsecureOrigin, legalLinkLanguage, productSiteBase } from './legal';
