// The start and sign-in pages as the router's page registry takes them.
import type { FeaturePages } from '../../core/app/pages';
import { ForgotPasswordPage, LoginPage, RegisterPage, ResetPasswordPage, VerifyEmailPage } from '../auth';
import { CloudAccountPage } from './CloudAccountPage';
import { LocalAccountPage } from './LocalAccountPage';
import { ServerConnectPage } from './ServerConnectPage';
import { StartPage } from './StartPage';

export const startAndSignInPages: Pick<
  FeaturePages,
  'start' | 'startCloud' | 'startLocalAccount' | 'startServer' | 'login' | 'register' | 'verifyEmail' | 'forgotPassword' | 'resetPassword'
> = {
  start: StartPage,
  startCloud: CloudAccountPage,
  startLocalAccount: LocalAccountPage,
  startServer: ServerConnectPage,
  login: LoginPage,
  register: RegisterPage,
  verifyEmail: VerifyEmailPage,
  forgotPassword: ForgotPasswordPage,
  resetPassword: ResetPasswordPage,
};
